; Quenby's own firmware for the Thunderclock: the 256-byte slot ROM at $Cn00, for any
; slot n, followed by the 2 KB expansion ROM, which it leaves empty.
;
; ProDOS recognises the card by $Cn00 = $08, $Cn02 = $28, $Cn04 = $58, $Cn06 = $70 and
; installs a clock driver of its own that calls $Cn0B with A = "#" (numeric mode), then
; $Cn08, and reads the time from $0200 as "MM,WW,DD,hh,mm,ss": month, weekday (0 Sunday),
; day, hour, minute and second, with bit 7 set, then a return (ProDOS 8 Technical
; Reference Manual 6.1.1; ProDOS 8 Technical Note #1). The driver derives the year from
; the weekday itself. This firmware gives that text in every mode.
;
; The card's register, for slot n (Y = n * 16 below), $C080+Y:
;   write: bits 3-5 a command, latched by a rising bit 2 (strobe); a rising bit 1 clocks
;          the 40-bit register one bit on; bit 6 enables interrupts (kept off here)
;   read:  bit 7 the register's next bit
; Command 3 loads the register with the time, command 1 lets it shift; it then gives the
; second, minute, hour and day in BCD and the weekday and month (binary), each byte low
; bit first.
;
; BASIC has nothing to do with the card: PR#n and IN#n hand the screen and the keyboard
; straight back to the monitor. The code never jumps within itself by address, so it runs
; in any slot.

        .setcpu "6502"

ZPSAVE  = $00
CSWL    = $36                   ; the output hook
CSWH    = $37
KSWL    = $38                   ; the input hook
KSWH    = $39
INBUF   = $0200
ACC     = $0478                 ; + n: the byte being shifted in
COUNT   = $04F8                 ; + n: bytes still to come
CLOCK   = $C080
KEYIN   = $FD1B
COUT1   = $FDF0
IORTS   = $FF58                 ; an RTS in every Apple II monitor ROM

        .macro  AT offset
        .res    offset - (* - start), $00
        .endmacro

        .segment "SLOT"
start:
        php                     ; $Cn00 = $08
        sei
        plp                     ; $Cn02 = $28
        bit     IORTS           ; $Cn04 = $58: V set
        bvs     basic           ; $Cn06 = $70
; $Cn08: read the time into $0200.
        clc
        bcc     read            ; always
; $Cn0B: the mode (A) is taken as it comes: the text is always numeric.
        rts

; PR#n or IN#n: the hook that called goes back to the monitor's routine, which gets the
; call.
basic:
        pha
        txa
        pha
        php
        sei
        jsr     IORTS
        tsx
        lda     $0100,x         ; $Cn
        plp
        cmp     CSWH
        bne     @input
        lda     CSWL
        bne     @input
        lda     #<COUT1
        sta     CSWL
        lda     #>COUT1
        sta     CSWH
        pla
        tax
        pla
        jmp     COUT1
@input: lda     #<KEYIN
        sta     KSWL
        lda     #>KEYIN
        sta     KSWH
        pla
        tax
        pla
        jmp     KEYIN

; The slot from a call to an RTS placed in zero page (ProDOS may have RAM, not the ROM,
; at $FF58), read with interrupts off; they stay off while the register shifts.
read:
        php
        sei
        lda     ZPSAVE
        pha
        lda     #$60            ; RTS
        sta     ZPSAVE
        jsr     ZPSAVE
        tsx
        lda     $0100,x         ; $Cn
        tay
        pla
        sta     ZPSAVE
        tya
        and     #$0F
        tax                     ; X = n
        tya
        asl
        asl
        asl
        asl
        tay                     ; Y = $n0
        lda     #$18            ; command 3: the time into the register
        sta     CLOCK,y
        lda     #$1C
        sta     CLOCK,y
        lda     #$08            ; command 1: shift
        sta     CLOCK,y
        lda     #$0C
        sta     CLOCK,y
        lda     #$00
        sta     CLOCK,y
        lda     #$05
        sta     COUNT,x
; Each byte low bit first; the marker bit falls out of ACC after the eighth.
@byte:  lda     #$80
        sta     ACC,x
@bit:   lda     CLOCK,y
        asl                     ; carry: the bit
        ror     ACC,x
        lda     #$02            ; the clock: the next bit comes up
        sta     CLOCK,y
        lda     #$00
        sta     CLOCK,y
        bcc     @bit
        lda     ACC,x
        pha                     ; second, minute, hour, day, then weekday and month
        dec     COUNT,x
        bne     @byte
        pla                     ; month << 4 | weekday
        tay
        and     #$0F
        pha                     ; the weekday, 0-6
        tya
        lsr
        lsr
        lsr
        lsr                     ; the month, 1-12
        cmp     #10
        bcc     @bcd
        adc     #$05            ; (carry set) 10-12 as BCD
@bcd:   pha
; The six BCD fields, month first, as two digits and a comma each.
        ldx     #$00
@field: pla
        pha
        lsr
        lsr
        lsr
        lsr
        ora     #$B0
        sta     INBUF,x
        pla
        and     #$0F
        ora     #$B0
        sta     INBUF+1,x
        lda     #$AC            ; ","
        sta     INBUF+2,x
        inx
        inx
        inx
        cpx     #18
        bcc     @field
        lda     #$8D            ; a return in place of the last comma
        sta     INBUF+17
        plp
        rts

        .segment "EXPANSION"
