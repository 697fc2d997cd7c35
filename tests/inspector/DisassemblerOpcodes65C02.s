; The instructions the 65C02 adds to the NMOS 6502 (WDC W65C02S data sheet), without the
; Rockwell bit instructions, which the Apple IIe's 65C02 lacks; for the disassembler's check
; against da65.

        .setcpu "65C02"
        .segment "CODE"

        adc ($12)
        and ($12)
        bit #$12
        bit $12,x
        bit $1234,x
        bra *-$10
        cmp ($12)
        dec a
        eor ($12)
        inc a
        jmp ($1234,x)
        lda ($12)
        ora ($12)
        phx
        phy
        plx
        ply
        sbc ($12)
        sta ($12)
        stp
        stz $12
        stz $12,x
        stz $1234
        stz $1234,x
        trb $12
        trb $1234
        tsb $12
        tsb $1234
        wai
