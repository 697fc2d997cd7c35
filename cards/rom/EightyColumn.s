; Quenby's own firmware for the 80-column card: the 256-byte slot ROM at $Cn00, for any
; slot n, and the code behind it in the expansion ROM at $C800 (2048 bytes in all).
;
; BASIC: PR#n (or IN#n) takes both hooks: the card shows an empty 80-column screen (the
; annunciator 0 switch, AN0 on), and every character that BASIC prints goes there, keys
; come in through the card with its cursor showing. Return, line feed, backspace, bell,
; Ctrl-L (clear the screen, cursor home) and Ctrl-Y (cursor home) act; other control
; characters do nothing. The cursor is the monitor's CH (0-79) and CV (0-23); NORMAL and
; INVERSE (the monitor's INVFLG) apply. The screen scrolls by moving the display start.
; PR#0 (or PR# of another card) or IN#0 leaves the card: the next call through the hook
; that is still the card's gives that hook back to the monitor and shows the 40-column
; screen (AN0 off).
; The Pascal 1.1 firmware protocol: $Cn05 = $38, $Cn07 = $18, $Cn0B = $01, $Cn0C = $80
; (an 80-column card), and the offsets of the init, read, write and status entries at
; $Cn0D-$Cn10 (Apple II Miscellaneous Technical Note #8).
;
; The card, for slot n (Y or X = n * 16 below):
;   $C080+Y  write: the CRT controller's register index; $C081+Y: its data. R10 = $68
;            shows a blinking cursor; R12-R13 the display start (R13 first, R12 commits
;            both); R14-R15 the cursor address
;   $C084+Y  any access: the 2 KB video RAM shows at $C800-$CFFF instead of the ROM;
;   $C086+Y  the ROM again
; Screen cell (column c, row r) is video RAM byte (start + 80 r + c) mod 2048; bit 7 set
; shows the character inverse.
;
; The slot ROM never jumps within itself by address, so it runs in any slot. Each entry
; notes its slot in MSLOT, frees $C800-$CFFF from other cards ($CFFF) and takes it by its
; next fetch from the slot page, then jumps into the expansion ROM. The video RAM hides
; that ROM while it shows, so the slot ROM holds the three routines that touch it; the
; expansion ROM reaches them by pushing their address and returning into them.
; Per slot, the screen holes $0478+n and $04F8+n keep the display start.

        .setcpu "6502"

CH      = $24
CV      = $25
BASL    = $28
PTR     = $2A                   ; (BAS2L, BAS2H: the monitor's scroll uses them as well)
INVFLG  = $32
CSWL    = $36                   ; the output hook
CSWH    = $37
KSWL    = $38                   ; the input hook
KSWH    = $39
RNDL    = $4E                   ; the monitor's random seed, counted while waiting for a key
RNDH    = $4F
STARTLO = $0478                 ; + n: the display start, 0-$7FF
STARTHI = $04F8
MSLOT   = $07F8                 ; $Cn of the card that owns $C800-$CFFF
KBD     = $C000
KBDSTRB = $C010
AN0OFF  = $C058                 ; the 40-column screen
AN0ON   = $C059                 ; the 80-column screen
CLRROM  = $CFFF                 ; any access frees $C800-$CFFF
VIDEO   = $C800
INDEX   = $C080
REGISTER = $C081
RAMIN   = $C084
RAMOUT  = $C086
BELL1   = $FBDD
VTAB    = $FC22
KEYIN   = $FD1B
COUT1   = $FDF0
IORTS   = $FF58                 ; an RTS in every Apple II monitor ROM

BLANK   = $20                   ; a space, normal video
COLUMNS = 80
ROWS    = 24

        .macro  AT offset
        .res    offset - (* - start), $00
        .endmacro

        .segment "SLOT"
start:
; $Cn00: the hook that PR#n and IN#n install: V set.
        bit     IORTS           ; $2C $58 $FF
        bvs     hook            ; $70 $1B
; $Cn05: the input hook's own entry: V clear.
        sec                     ; $38
        bcc     hook            ; $90 $18 (never taken: the identification byte)
        clv                     ; $B8
        bvc     hook            ; $50 $15
        .byte   $01             ; $Cn0B: firmware card
        .byte   $80             ; $Cn0C: an 80-column card
        .byte   <(pinit - start)
        .byte   <(pread - start)
        .byte   <(pwrite - start)
        .byte   <(pstatus - start)
        .byte   $FF             ; $Cn11: no optional entries

        AT      $20
; $Cn20: from $Cn00 (V set, carry cleared here: not yet known which hook called) or from
; $Cn05 (V clear).
hook:
        clc
        bcc     common          ; always
; The output hook's own entry.
output:
        bit     IORTS           ; V set
        sec                     ; an output call
; A, X and Y go on the stack; the slot comes from the return address's high byte of a
; call to the ROM's RTS, read with interrupts off so that nothing overwrites it.
common:
        pha
        txa
        pha
        tya
        pha
        php
        sei
        jsr     IORTS
        tsx
        lda     $0100,x         ; $Cn
        sta     MSLOT
        bit     CLRROM
        plp                     ; V and C as they came
        jmp     basicIO

; Pascal entries: X = $Cn, Y = $n0.
pinit:
        stx     MSLOT
        bit     CLRROM
        jmp     pascalInit
pread:
        stx     MSLOT
        bit     CLRROM
        jmp     pascalRead
pwrite:
        stx     MSLOT
        bit     CLRROM
        jmp     pascalWrite
pstatus:
        stx     MSLOT
        bit     CLRROM
        jmp     pascalStatus

; The video RAM routines, X = $n0: the expansion ROM pushed the byte (vput, vfill), then
; this routine's address, and returned into it; it returns to the expansion ROM's caller.
; (PTR),Y is the address; vfill fills the Y bytes before it, downwards.
vput:
        pla
        sta     RAMIN,x         ; (the value stored does not matter)
        sta     (PTR),y
        sta     RAMOUT,x
        rts
vget:
        sta     RAMIN,x
        lda     (PTR),y
        sta     RAMOUT,x
        rts
vfill:
        pla
        sta     RAMIN,x
@fill:  dey
        sta     (PTR),y
        bne     @fill
        sta     RAMOUT,x
        rts

        .segment "EXPANSION"
; BASIC's calls: on the stack A, X and Y as they came. V clear: the input hook; carry
; set: the output hook; else a first call through $Cn00.
basicIO:
        bvc     @input
        bcs     @output
        ; The first call after PR#n or IN#n: the card takes both hooks and starts with an
        ; empty screen. The call itself is an output call while the output hook holds
        ; $Cn00.
        lda     MSLOT
        ldx     CSWL
        bne     @in1
        cmp     CSWH
        bne     @in1
        jsr     takeHooks
        jsr     initScreen
        jmp     @print
@in1:   jsr     takeHooks
        jsr     initScreen
        jmp     @read
@input:
        ; PR#0 (or PR# of another card) took the output hook away: the card lets go of
        ; the input hook as well.
        jsr     ownOutput
        beq     @read
        jsr     releaseInput
        pla
        tay
        pla
        tax
        pla
        jmp     KEYIN
@read:
        jsr     readKey
        pha                     ; S: the key, Y, X, the screen byte under RDKEY's cursor
        tsx
        lda     $0104,x
        ldy     CH
        sta     (BASL),y        ; the screen byte goes back, as KEYIN does it
        pla
        sta     $0104,x         ; returned in A
        jmp     restore
@output:
        ; IN#0 gave the input hook back to the monitor: the card lets go of the output
        ; hook as well. (Another card's input, after IN#n, leaves the screen to the card.)
        jsr     ownInput
        beq     @print
        lda     KSWL
        cmp     #<KEYIN
        bne     @print
        lda     KSWH
        cmp     #>KEYIN
        bne     @print
        jsr     releaseOutput
        pla
        tay
        pla
        tax
        pla
        jmp     COUT1
@print:
        tsx
        lda     $0103,x
        jsr     printChar
restore:
        pla
        tay
        pla
        tax
        pla
        rts

; Z set when the output hook is the card's.
ownOutput:
        lda     CSWL
        cmp     #<(output - start)
        bne     @done
        lda     CSWH
        cmp     MSLOT
@done:  rts

; Z set when the input hook is the card's.
ownInput:
        lda     KSWL
        cmp     #$05
        bne     @done
        lda     KSWH
        cmp     MSLOT
@done:  rts

takeHooks:
        lda     MSLOT
        sta     CSWH
        sta     KSWH
        lda     #<(output - start)
        sta     CSWL
        lda     #$05
        sta     KSWL
        rts

; The input hook or the output hook back to the monitor, the 40-column screen shown, and
; its line base set for CV (CH may stand beyond column 39: the monitor wraps it). A hook
; that another card holds stays with it.
releaseInput:
        lda     #<KEYIN
        sta     KSWL
        lda     #>KEYIN
        sta     KSWH
        jmp     show40
releaseOutput:
        lda     #<COUT1
        sta     CSWL
        lda     #>COUT1
        sta     CSWH
show40:
        bit     AN0OFF
        jmp     VTAB

; X = $n0.
slotX:
        lda     MSLOT
        asl
        asl
        asl
        asl
        tax
        rts

; Y = $n0.
slotY:
        lda     MSLOT
        asl
        asl
        asl
        asl
        tay
        rts

; Y = n.
slotN:
        lda     MSLOT
        and     #$07
        tay
        rts

; The CRT controller's register X gets A; X stays.
setRegister:
        pha
        jsr     slotY
        txa
        sta     INDEX,y
        pla
        sta     REGISTER,y
        rts

; The video RAM: vputA stores A at (PTR),Y, vgetA loads it, vfillA fills the Y bytes
; before (PTR)+Y with A. Each pushes its byte, then the slot ROM routine's address less
; one, and returns into it.
vputA:
        pha
        ldx     #<(vput - start - 1)
        bne     slotCall        ; always
vfillA:
        pha
        ldx     #<(vfill - start - 1)
        bne     slotCall        ; always
vgetA:
        ldx     #<(vget - start - 1)
slotCall:
        lda     MSLOT
        pha
        txa
        pha
        jsr     slotX
        rts

; PTR = the address of screen offset A (low) and X (high), wrapped into the video RAM,
; plus the display start.
cellAddress:
        pha
        jsr     slotN
        pla
        clc
        adc     STARTLO,y
        sta     PTR
        txa
        adc     STARTHI,y
        and     #$07
        ora     #>VIDEO
        sta     PTR+1
        rts

; PTR = the address of row A's first cell.
rowAddress:
        ; 80 r = (5 r) * 16
        sta     PTR
        asl
        asl
        adc     PTR             ; 5 r (at most 115: carry clear)
        ldx     #$00
        stx     PTR+1
        asl
        rol     PTR+1
        asl
        rol     PTR+1
        asl
        rol     PTR+1
        asl
        rol     PTR+1
        ldx     PTR+1
        jmp     cellAddress

; PTR = the cursor's cell address.
cursorAddress:
        jsr     clampCursor
        lda     CV
        jsr     rowAddress
        lda     PTR
        clc
        adc     CH
        sta     PTR
        lda     PTR+1
        adc     #$00
        and     #$07
        ora     #>VIDEO
        sta     PTR+1
        rts

; CH 0-79 and CV 0-23, whatever a program left there.
clampCursor:
        lda     CH
        cmp     #COLUMNS
        bcc     @row
        lda     #COLUMNS - 1
        sta     CH
@row:   lda     CV
        cmp     #ROWS
        bcc     @done
        lda     #ROWS - 1
        sta     CV
@done:  rts

; The cursor registers follow CH and CV.
showCursor:
        jsr     cursorAddress
        lda     PTR+1
        and     #$07
        ldx     #14
        jsr     setRegister
        lda     PTR
        ldx     #15
        jmp     setRegister

; The display start registers follow the screen holes (R13 first: R12 commits both).
showStart:
        jsr     slotN
        lda     STARTLO,y
        ldx     #13
        jsr     setRegister
        jsr     slotN
        lda     STARTHI,y
        ldx     #12
        jmp     setRegister

; Row A blank, across the end of the video RAM when it must.
clearRow:
        jsr     rowAddress
        lda     PTR
        eor     #$FF            ; the bytes up to the end: $D000 - PTR
        clc
        adc     #$01
        tay
        lda     PTR+1
        cmp     #$CF
        bne     @whole          ; more than a page left
        tya
        beq     @whole          ; (PTR low 0: a whole page)
        cmp     #COLUMNS
        bcs     @whole
        ; The row wraps: Y bytes up to the end, the rest from the start of the RAM.
        pha
        lda     #BLANK
        jsr     vfillA
        pla
        eor     #$FF
        sec
        adc     #COLUMNS        ; 80 - the bytes done
        tay
        lda     #<VIDEO
        sta     PTR
        lda     #>VIDEO
        sta     PTR+1
        lda     #BLANK
        jmp     vfillA
@whole: ldy     #COLUMNS
        lda     #BLANK
        jmp     vfillA

; The whole video RAM blank, the display start 0, the cursor home.
clearScreen:
        lda     #<VIDEO
        sta     PTR
        lda     #>VIDEO
        sta     PTR+1
@page:  ldy     #$00            ; 256 bytes
        lda     #BLANK
        jsr     vfillA
        inc     PTR+1
        lda     PTR+1
        cmp     #>(VIDEO + $0800)
        bne     @page
        jsr     slotN
        lda     #$00
        sta     STARTLO,y
        sta     STARTHI,y
        jsr     showStart
home:
        lda     #$00
        sta     CH
        sta     CV
        jmp     VTAB

; The controller's registers, the 80-column screen shown and cleared.
initScreen:
        ldx     #$0F
@reg:   lda     crtcTable,x
        jsr     setRegister
        dex
        bpl     @reg
        bit     AN0ON
        jsr     clearScreen
        jmp     showCursor

; A 6845 set for 24 rows of 80 characters: R0-R15.
crtcTable:
        .byte   $7B, $50, $5E, $29, $1B, $08, $18, $19, $00, $08, $68, $08, $00, $00, $00, $00

; One line down; at the bottom the screen scrolls up one row.
lineFeed:
        lda     CV
        cmp     #ROWS - 1
        bcs     @scroll
        inc     CV
        jmp     VTAB
@scroll:
        lda     #ROWS - 1
        sta     CV
        jsr     slotN
        lda     STARTLO,y
        clc
        adc     #COLUMNS
        sta     STARTLO,y
        lda     STARTHI,y
        adc     #$00
        and     #$07
        sta     STARTHI,y
        jsr     showStart
        lda     #ROWS - 1
        jmp     clearRow

; A character for the screen (bit 7 as BASIC sends it or not).
printChar:
        and     #$7F
        cmp     #$20
        bcs     @visible
        cmp     #$0D
        beq     @return
        cmp     #$0A
        beq     @lineFeed
        cmp     #$08
        beq     @backspace
        cmp     #$07
        beq     @bell
        cmp     #$0C
        beq     @clear
        cmp     #$19
        beq     @home
        rts
@return:
        lda     #$00
        sta     CH
@lineFeed:
        jsr     lineFeed
        jmp     showCursor
@backspace:
        jsr     clampCursor
        lda     CH
        beq     @up
        dec     CH
        jmp     showCursor
@up:    lda     CV
        beq     @done
        dec     CV
        lda     #COLUMNS - 1
        sta     CH
        jsr     VTAB
        jmp     showCursor
@bell:  jmp     BELL1
@clear: jsr     clearScreen
        jmp     showCursor
@home:  jsr     home
        jmp     showCursor
@visible:
        bit     INVFLG
        bmi     @store
        ora     #$80            ; INVERSE (and FLASH)
@store: pha
        jsr     cursorAddress
        ldy     #$00
        pla
        jsr     vputA
        inc     CH
        lda     CH
        cmp     #COLUMNS
        bcc     @cursor
        lda     #$00
        sta     CH
        jsr     lineFeed
@cursor:
        jmp     showCursor
@done:  rts

; A key, with the cursor showing where it will go. The right arrow (Ctrl-U) gives the
; character under the cursor, as the monitor's input line expects of the screen.
readKey:
        jsr     showCursor
@wait:  inc     RNDL
        bne     @poll
        inc     RNDH
@poll:  lda     KBD
        bpl     @wait
        bit     KBDSTRB
        cmp     #$95
        bne     @done
        jsr     cursorAddress
        ldy     #$00
        jsr     vgetA
        ora     #$80
@done:  rts

pascalInit:
        jsr     initScreen
        ldx     #$00
        rts

pascalRead:
        jsr     readKey
        and     #$7F
        ldx     #$00
        rts

pascalWrite:
        jsr     printChar
        ldx     #$00
        rts

; A = 0 asks whether a character can go out (always), A = 1 whether a key waits (carry
; set: yes). Any other request is error 3.
pascalStatus:
        ldx     #$00
        cmp     #$01
        beq     @key
        bcs     @bad
        sec
        rts
@key:   lda     KBD
        asl                     ; bit 7 into carry
        rts
@bad:   ldx     #$03
        rts
