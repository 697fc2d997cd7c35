; The sound card's whole-machine test program, loaded at $4000 (assembled with
; "cl65 -t none --start-addr 0x4000"; the bytes are kept in
; AIIMockingboardMachineTest.cpp).
;
; $4000 FIND: finds the card from slot 1 up the way programs do, by reading timer 1's
;   low counter twice: the count falls by the cycles between the two reads, where an
;   empty slot or a firmware byte reads the same twice. Stores $Cn in $0344 ($C8: none),
;   then plays a tone on chip 0 channel A: period 254, level 15, the rest quiet.
; $4003 ARM: a one-shot timer 1 interrupt 20000 cycles ahead.
; $4006 IRQ: acknowledges the card's timer interrupt (T1C-L read) and counts it in
;   $0342, then goes on to the mouse's handler at $0310.

ptr     = $06
found   = $0344
count   = $0342
mouse   = $0310

        .org $4000
        jmp find
        jmp arm
irq:    lda $C40D               ; interrupt flags (slot patched by FIND)
irqIFR  = irq + 2
        and #$40
        beq toMouse
        lda $C404               ; acknowledges
irqT1   = * - 1
        inc count
toMouse: jmp mouse

find:   ldx #$C1
@scan:  stx @first + 2
        stx @second + 2
@first: lda $C104
        sec
@second:
        sbc $C104
        cmp #2
        bcc @next
        cmp #11
        bcc @found
@next:  inx
        cpx #$C8
        bne @scan
@found: stx found
        cpx #$C8
        beq @done
        stx ptr + 1
        stx irqIFR
        stx irqT1
        lda #0
        sta ptr
        lda #$FF                ; both ports drive the chip
        ldy #2
        sta (ptr),y
        iny
        sta (ptr),y
        ldy #0
        lda #0                  ; reset the chip
        sta (ptr),y
        lda #4
        sta (ptr),y
        ldx #0
@write: lda regs,x
        ldy #1
        sta (ptr),y             ; register number
        dey
        lda #7                  ; latch the address
        sta (ptr),y
        lda #4
        sta (ptr),y
        lda regs + 1,x
        iny
        sta (ptr),y             ; value
        dey
        lda #6                  ; write it
        sta (ptr),y
        lda #4
        sta (ptr),y
        inx
        inx
        cpx #8
        bne @write
@done:  rts

arm:    ldy #11
        lda #$00                ; one-shot
        sta (ptr),y
        ldy #14
        lda #$C0                ; timer 1 interrupts on
        sta (ptr),y
        ldy #4
        lda #<20000
        sta (ptr),y
        iny
        lda #>20000
        sta (ptr),y             ; loads and starts the counter
        rts

regs:   .byte 0, 254, 1, 0, 7, $3E, 8, 15
