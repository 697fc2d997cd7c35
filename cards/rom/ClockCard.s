; Quenby's own firmware for the clock card: the 256-byte slot ROM at $Cn00, for any slot
; n, and the code behind it in the expansion ROM at $C800 (2048 bytes in all).
;
; ProDOS recognises a clock by $Cn00 = $08, $Cn02 = $28, $Cn04 = $58, $Cn06 = $70 and
; installs a clock driver of its own that calls $Cn0B with A = "#" (numeric mode), then
; $Cn08, and reads the time from $0200 as "MM,WW,DD,hh,mm,ss": month, weekday (0 Sunday),
; day, hour, minute and second, with bit 7 set, then a return (ProDOS 8 Technical
; Reference Manual 6.1.1; ProDOS 8 Technical Note #1). The driver derives the year from
; the weekday itself. This firmware gives that text in every mode.
;
; The card counts the seconds since 1 January 00:00 of the current year (S) and tells
; whether the year is a leap year; it has no year. Its registers, for slot n
; (Y = n * 16 below):
;   $C080+Y  bit 6 leap year, bits 0-4 S >> 20
;   $C081+Y  (S >> 12) & $FF
;   $C082+Y  (S >> 4) & $FF
;   $C083+Y  bits 4-7 S & $F (bits 0-3 the hundreds of the milliseconds)
; The weekday is counted from 1 January of the year that this firmware takes the card's
; year to be: 2028 for a leap year, 2026 otherwise.
;
; BASIC has nothing to do with the card: PR#n and IN#n hand the screen and the keyboard
; straight back to the monitor. The slot ROM never jumps within itself by address, so it
; runs in any slot; the read entry notes its slot in MSLOT, frees $C800-$CFFF from other
; cards ($CFFF) and takes it by its next fetch from the slot page, then jumps into the
; expansion ROM.

        .setcpu "6502"

ZPSAVE  = $00
CSWL    = $36                   ; the output hook
CSWH    = $37
KSWL    = $38                   ; the input hook
KSWH    = $39
INBUF   = $0200
S0      = $0478                 ; + n: S, low byte first, then the quotients dividing it
S1      = $04F8
S2      = $0578
S3      = $05F8
DIVISOR = $0678                 ; + n
LEAP    = $06F8                 ; + n: $40 in a leap year
WEEKDAY = $0778                 ; + n
MSLOT   = $07F8                 ; $Cn of the card that owns $C800-$CFFF
CLRROM  = $CFFF                 ; any access frees $C800-$CFFF
REG0    = $C080
REG1    = $C081
REG2    = $C082
REG3    = $C083
KEYIN   = $FD1B
COUT1   = $FDF0
IORTS   = $FF58                 ; an RTS in every Apple II monitor ROM

LEAPJAN1 = 6                    ; 1 January 2028 was a Saturday
YEARJAN1 = 4                    ; 1 January 2026 was a Thursday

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
; at $FF58), read with interrupts off; they stay off until the text is written.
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
        sty     MSLOT
        bit     CLRROM
        jmp     readTime        ; (fetched from the slot page: $C800 is this card's)

        .segment "EXPANSION"
readTime:
        jsr     readCounter     ; X = n
        ; S = days * 86400 + hours * 3600 + minutes * 60 + seconds
        lda     #60
        jsr     divide
        pha                     ; the second
        lda     #60
        jsr     divide
        pha                     ; the minute
        lda     #24
        jsr     divide
        pha                     ; the hour
        ; S is now the day of the year, 0-365. The weekday: (the weekday of 1 January +
        ; the day of the year) mod 7.
        lda     S0,x
        pha
        lda     S1,x
        pha
        lda     #YEARJAN1
        ldy     LEAP,x
        beq     @common
        lda     #LEAPJAN1
@common:
        clc
        adc     S0,x
        sta     S0,x
        bcc     @divide
        inc     S1,x
@divide:
        lda     #7
        jsr     divide
        sta     WEEKDAY,x
        pla
        sta     S1,x
        pla
        sta     S0,x            ; the day of the year again (S2 and S3 are 0)
        ; A leap year's day 59 is February 29th; the days after it count one less in
        ; the common calendar.
        lda     LEAP,x
        beq     @lookup
        lda     S1,x
        bne     @after
        lda     S0,x
        cmp     #59
        bcc     @lookup
        bne     @after
        lda     #29
        ldy     #$01            ; February
        bne     @push           ; always
@after: lda     S0,x
        bne     @less
        dec     S1,x
@less:  dec     S0,x
@lookup:
        ldy     #11
@month: lda     S0,x
        cmp     monthLow,y
        lda     S1,x
        sbc     monthHigh,y
        bcs     @found          ; on or after the month's first day
        dey
        bpl     @month          ; (the year's first month always matches)
@found: lda     S0,x
        sec
        sbc     monthLow,y
        clc
        adc     #$01            ; the day of the month, 1-31
@push:  pha                     ; the day
        lda     WEEKDAY,x
        pha
        iny
        tya
        pha                     ; the month, 1-12
        ; Month, weekday, day, hour, minute and second, two BCD digits and a comma each.
        ldy     #$00
@field: pla
        jsr     toBCD
        pha
        lsr
        lsr
        lsr
        lsr
        ora     #$B0
        sta     INBUF,y
        pla
        and     #$0F
        ora     #$B0
        sta     INBUF+1,y
        lda     #$AC            ; ","
        sta     INBUF+2,y
        iny
        iny
        iny
        cpy     #18
        bcc     @field
        lda     #$8D            ; a return in place of the last comma
        sta     INBUF+17
        plp
        rts

; S from the card, read again until two readings agree (the second may tick between two
; registers). X = n on return.
readCounter:
        lda     MSLOT
        and     #$07
        tax
        lda     MSLOT
        asl
        asl
        asl
        asl
        tay
@again: lda     REG0,y
        sta     DIVISOR,x       ; (the first reading of REG0, leap bit included)
        lda     REG1,y
        sta     S1,x
        lda     REG2,y
        sta     S0,x
        lda     REG3,y
        sta     S3,x
        lda     REG0,y
        eor     DIVISOR,x
        and     #$5F            ; (bit 7 is the interrupt, not the time)
        bne     @again
        lda     REG1,y
        cmp     S1,x
        bne     @again
        lda     REG2,y
        cmp     S0,x
        bne     @again
        lda     REG3,y
        eor     S3,x
        and     #$F0
        bne     @again
        ; S = REG0 bits 0-4 << 20 | REG1 << 12 | REG2 << 4 | REG3 >> 4
        lda     DIVISOR,x
        and     #$40
        sta     LEAP,x
        lda     DIVISOR,x
        and     #$1F
        sta     S2,x
        lda     S3,x
        pha
        lda     #$00
        sta     S3,x
        ldy     #$04
@shift: asl     S0,x
        rol     S1,x
        rol     S2,x
        rol     S3,x
        dey
        bne     @shift
        pla
        lsr
        lsr
        lsr
        lsr
        ora     S0,x
        sta     S0,x
        rts

; S divided by A: the quotient in S, the remainder in A. X = n.
divide:
        sta     DIVISOR,x
        lda     #$00
        ldy     #32
@bit:   asl     S0,x
        rol     S1,x
        rol     S2,x
        rol     S3,x
        rol
        cmp     DIVISOR,x
        bcc     @next
        sbc     DIVISOR,x
        inc     S0,x
@next:  dey
        bne     @bit
        rts

; A (0-99) as two BCD digits: tens and units counted apart, then put together. Y stays.
toBCD:
        ldx     #$FF
        sec
@tens:  inx
        sbc     #10
        bcs     @tens
        adc     #10             ; the units (carry clear)
        pha
        txa
        asl
        asl
        asl
        asl
        tsx
        ora     $0101,x
        tax
        pla
        txa
        rts

; The first day of each month in a common year, counted from 0.
monthLow:
        .byte   <0, <31, <59, <90, <120, <151, <181, <212, <243, <273, <304, <334
monthHigh:
        .byte   >0, >31, >59, >90, >120, >151, >181, >212, >243, >273, >304, >334
