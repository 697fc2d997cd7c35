; Quenby's fallback firmware for $D000-$FFFF. It runs when no Apple II ROM image was
; found: it clears the 40-column text screen, says where a ROM image belongs and waits.
; The text is upper case only, because an Apple II or II Plus has no lower-case glyphs.
; Assemble with ca65 and link with Default.cfg (ld65).

        .setcpu "6502"

TEXT_ON    = $C051      ; display text, not graphics (any access)
PAGE2_OFF  = $C054      ; display text page 1 (any access)
CLR80STORE = $C000      ; IIe MMU: write switches; on a II or II Plus these
RDMAINRAM  = $C002      ; addresses only clear the keyboard strobe
WRMAINRAM  = $C004
SETSTDZP   = $C008
CLR80COL   = $C00C
CLRALTCHAR = $C00E

SPACE      = $A0        ; a space in normal video

src        = $06        ; the message table entry being printed
dst        = $08        ; its screen address

; A message line, centred: its screen address (text page 1 interleaves its rows: Apple II
; Reference Manual, text page map), its characters in normal video, a 0 byte.
.macro  LINE row, text
        .word $0400 + (row .mod 8) * $80 + (row / 8) * $28 + (40 - .strlen(text)) / 2
        .repeat .strlen(text), i
        .byte .strat(text, i) | $80
        .endrepeat
        .byte 0
.endmacro

        .segment "CODE"

reset:  sei
        cld
        ldx #$FF
        txs
        lda TEXT_ON
        lda PAGE2_OFF
        sta CLR80STORE
        sta RDMAINRAM
        sta WRMAINRAM
        sta SETSTDZP
        sta CLR80COL
        sta CLRALTCHAR

        lda #SPACE
        ldx #0
clear:  sta $0400,x
        sta $0500,x
        sta $0600,x
        sta $0700,x
        inx
        bne clear

        lda #<messages
        sta src
        lda #>messages
        sta src+1
line:   ldy #1
        lda (src),y             ; a high byte of 0 ends the table
        beq idle
        sta dst+1
        dey
        lda (src),y
        sta dst
        lda src
        clc
        adc #2
        sta src
        bcc text
        inc src+1
text:   ldy #0
char:   lda (src),y
        beq next
        sta (dst),y
        iny
        bne char
next:   iny                     ; past the 0 byte
        tya
        clc
        adc src
        sta src
        bcc line
        inc src+1
        jmp line

idle:   jmp idle

nmi:
irq:    rti

messages:
        LINE  8, "NO APPLE II ROM IMAGE WAS FOUND."
        LINE 11, "PUT ONE INTO QUENBY'S ROM FOLDER,"
        LINE 12, "AS THE README EXPLAINS,"
        LINE 13, "THEN START THE MACHINE AGAIN."
        .word 0

        .segment "VECTORS"
        .word nmi
        .word reset
        .word irq
