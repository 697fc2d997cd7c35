; The inspector window tests' program, loaded at $0800 into RAM. It begins with a table of
; its labels (little-endian words, in the order of InspectorWindowTest.cpp's Label) so that
; the tests find them in the assembled image.

COUNT    = $06          ; passes through the loop
RETURN   = $07          ; non-zero: the subroutine returns
IOFLAG   = $08          ; non-zero: the next pass touches the display switches once
IODONE   = $09          ; passes that did
PAGE2OFF = $C054        ; display page 1 (any access)
PAGE2ON  = $C055        ; display page 2 (any access)
LCBANK2  = $C083        ; language card: read RAM, two reads enable writing (bank 2)

        .segment "CODE"

labels: .word start, loop, call, after, sub, ioread, wrap, wrapped

start:  lda #0
        sta COUNT
        sta IODONE
loop:   lda #$11
        ldx #$22
        ldy #$33
        inc COUNT
call:   jsr sub
after:  lda IOFLAG
        beq loop
        lda #0
        sta IOFLAG
ioread: lda PAGE2ON
        sta PAGE2OFF
        inc IODONE
        jmp loop

; Waits until RETURN is set.
sub:    lda RETURN
        beq sub
        rts

; Puts "JSR wrapped" at $FFFE in language-card RAM and runs it: the operand's high byte
; comes from $0000, and the return address pushed is $0000, so RTS goes on at $0001, where
; a JMP leads back into the loop.
wrap:   bit LCBANK2
        bit LCBANK2
        lda #$20
        sta $FFFE
        lda #<wrapped
        sta $FFFF
        lda #>wrapped
        sta $0000
        lda #$4C
        sta $0001
        lda #<loop
        sta $0002
        lda #>loop
        sta $0003
        jmp $FFFE
wrapped:
        rts
