; The inspector tests' program, loaded at $0800 into RAM. A loop whose first five
; instructions leave known registers for the instruction trail, a pass counter, and a
; pair of display soft-switch accesses that run once each time the test sets IOFLAG.
; Assembled with ca65/ld65 (InspectorTestProgram.cfg); the bytes are committed in
; InspectorTestProgram.h, and a test compares the two.

COUNT    = $06          ; passes through the loop, 16 bits
IOFLAG   = $08          ; non-zero: the next pass touches the watched switches once
IODONE   = $09          ; passes that did
PAGE2OFF = $C054        ; display page 1 (any access)
PAGE2ON  = $C055        ; display page 2 (any access)

        .segment "CODE"

start:  lda #0
        sta COUNT
        sta COUNT+1
        sta IODONE
loop:   lda #$11
        ldx #$22
        ldy #$33
        sec
        adc #$01                ; A = $13, carry clear
count:  inc COUNT
        bne check
        inc COUNT+1
check:  lda IOFLAG
        beq loop
        lda #0
        sta IOFLAG
ioread: lda PAGE2ON
iowrite:
        sta PAGE2OFF
        inc IODONE
        jmp loop
