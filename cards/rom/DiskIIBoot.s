; Quenby's own boot firmware for the Disk II controller: 256 bytes at $Cn00, for any slot n.
;
; It recalibrates drive 1 to track 0, reads sector 0 of track 0 into $0800 and jumps to
; $0801 with X = slot x 16. Boot sectors call its sector-read routine at $Cn5C again to
; load more sectors, with the conventions described for the boot process in Beneath
; Apple DOS (Worth and Lechner, chapter 8) and Beneath Apple ProDOS (chapter 5):
;   $26/$27  buffer the sector goes to     $3D  sector wanted (physical)
;   $2B      slot x 16                     $41  track (0 here: the head stays on track 0)
; After each sector the routine advances $27 and $3D and reads on while $3D is below the
; byte at $0800 (the boot sector's sector count), then jumps to $0801.
;
; The data field is decoded with the 6-and-2 code (Beneath Apple DOS, chapter 3): the
; 64 valid disk bytes are those with bit 7 set, two adjacent 1 bits among bits 0-6 and
; at most one pair of adjacent 0 bits; their order gives the 6-bit values. The
; translation table lives at $0356-$03BF (indexed by the disk byte), the 86 bytes of
; low-bit pairs at $0300-$0355, as boot sectors expect these pages to be free.
;
; The first bytes identify a Disk II to the monitor's start-up scan and to ProDOS
; ($Cn01 $20, $Cn03 $00, $Cn05 $03, $Cn07 $3C; $CnFF $00: 16 sectors; ProDOS Technical
; Reference Manual, 6.3.1). The code is position independent; it finds its slot from the
; return address that a JSR to the monitor's RTS at $FF58 leaves on the stack (the
; slot-finding convention of the Apple II Reference Manual).

BUF     = $26
SLOT16  = $2B
TEMP    = $3C
SECTOR  = $3D
FOUND   = $40
TRACK   = $41
TWOBIT  = $0300
XLATE   = $0356 - $96
IORTS   = $FF58
LATCH   = $C08C
MOTORON = $C089
DRIVE1  = $C08A
PHASE0  = $C080

.segment "CODE"
.org $C600

entry:  ldx #$20            ; identification bytes
        ldy #$00            ; Y: next 6-bit value
        ldx #$03
        stx TEMP

; The translation table: for every disk byte $96-$FF that is valid, its 6-bit value.
        ldx #$96
table:  stx TEMP
        txa
        asl a               ; carry: bit 7, always 1
        and TEMP
        and #$7E            ; adjacent 1 bits among bits 0-6
        beq next
        txa
        asl a
        ora TEMP
        eor #$FF
        and #$7E            ; adjacent 0-bit pairs
        sta TEMP
        sbc #$01            ; carry still set: clears the lowest pair
        and TEMP
        bne next            ; more than one pair
        tya
        sta XLATE,x
        iny
next:   inx
        bne table

        jsr IORTS           ; our slot: the high byte of the return address
        tsx
        lda $0100,x
        asl a
        asl a
        asl a
        asl a
        sta SLOT16
        tax
        lda DRIVE1,x
        lda MOTORON,x

; Recalibrate: 80 half-track steps outward take the head to track 0 from anywhere; the
; stop holds it there. Each magnet in turn below the previous one pulls the head out.
        ldy #80
seek:   tya
        and #$03
        asl a
        ora SLOT16
        tax
        lda PHASE0+1,x      ; magnet on
        lda PHASE0,x        ; and off again
        dey
        bne seek

        sty BUF             ; Y = 0
        sty SECTOR
        sty TRACK
        lda #$08
        sta BUF+1

; $Cn5C: read sector SECTOR of the current track into (BUF).
.assert * = $C65C, error, "the sector-read routine must start at $Cn5C"
read:   ldx SLOT16
        ldy #$00            ; Y = 1 while the wanted sector's address field was just read
find:   lda LATCH,x
        bpl find
mark1:  cmp #$D5
        bne find
mark2:  lda LATCH,x
        bpl mark2
        cmp #$AA
        bne mark1
mark3:  lda LATCH,x
        bpl mark3
        cmp #$AD
        beq data
        cmp #$96
        bne find

; Address field: volume, track, sector in 4-and-4 code (odd bits, then even bits).
        ldy #$03
field:  sta FOUND           ; ends with the track
odd:    lda LATCH,x
        bpl odd
        sec
        rol a
        sta TEMP
even:   lda LATCH,x
        bpl even
        and TEMP
        dey
        bne field
        cmp SECTOR
        bne find            ; Y = 0
        iny
        bne find            ; always

again:  bcc read            ; from the end, out of branch range of it

data:   dey
        bne find            ; not after the wanted sector's address field

; Data field: 86 nibbles of low-bit pairs, 256 of high bits, a checksum; each nibble is
; the exclusive-or of its value with the previous one.
        ldy #86
        lda #$00
pairs:  sty TEMP
pairs1: ldy LATCH,x
        bpl pairs1
        eor XLATE,y
        ldy TEMP
        sta TWOBIT-1,y      ; the first nibble goes to $0355
        dey
        bne pairs
highs:  sty TEMP
highs1: ldy LATCH,x
        bpl highs1
        eor XLATE,y
        ldy TEMP
        sta (BUF),y
        iny
        bne highs
check:  ldy LATCH,x
        bpl check
        eor XLATE,y
        bne read            ; bad checksum: read it again
        ldy #$00

; Byte b takes its two low bits, swapped, from pair byte 85 - (b mod 86): bits 0-1 for
; bytes 0-85, 2-3 for 86-171, 4-5 for 172-255.
        ldx #85
merge:  lda (BUF),y
        lsr TWOBIT,x
        rol a
        lsr TWOBIT,x
        rol a
        sta (BUF),y
        dex
        bpl merge1
        ldx #85
merge1: iny
        bne merge

        inc BUF+1
        inc SECTOR
        lda SECTOR
        cmp $0800
        ldx SLOT16
        bcc again
        jmp $0801

.res $C6FF - *, $00
        .byte $00           ; 16-sector controller
