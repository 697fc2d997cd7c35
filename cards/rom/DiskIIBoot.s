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
; translation table lies at $02D6 + disk byte ($036C-$03D5), the 86 bytes of low-bit
; pairs at $0300-$0355: page 3 is the controller's, as boot sectors expect.
;
; ProDOS's 5.25-inch boot block does not call $Cn5C for its later sectors: it copies
; $Cn63-$CnEA into its own page ($09F7-$0A7E), behind its own nibble-wait loop, rewrites
; seven branch offsets so that failures reach its retry counters, and falls out of the
; end into its own return. That copy is an interface the routine below is laid out to
; (read from the ProDOS 2.4.3 boot block): on entry at $Cn63 A holds a nibble just read
; and the pushed P holds the field wanted (carry clear: address, set: data); the
; branches whose offsets it rewrites are those at
;   $Cn65  not $D5: wait for the next nibble           (P still pushed)
;   $Cn7B  a mark other than an address field's while one is wanted   (P pulled)
;   $Cn81  neither address nor data mark               (P pulled)
;   $Cn9C  not the wanted sector                       (P pulled)
;   $CnA2  not the wanted track ($41): seek again      (P pulled)
;   $CnA4  the wanted sector's address field: push P with carry set, wait for data
;   $CnD3  bad data checksum: taken on Z clear, like $Cn81
; $40 receives the track of each address field read (ProDOS keeps its head position
; there), and the decoded sector must be in place when the code runs off $CnEA.

; The first bytes identify a Disk II to the monitor's start-up scan and to ProDOS
; ($Cn01 $20, $Cn03 $00, $Cn05 $03, $Cn07 $3C; $CnFF $00: 16 sectors; ProDOS Technical
; Reference Manual, 6.3.1); $Cn04-$Cn07 are also the start of the table loop. The code is position independent; it finds its slot from the
; return address that a JSR to the monitor's RTS at $FF58 leaves on the stack (the
; slot-finding convention of the Apple II Reference Manual).

BUF     = $26
SLOT16  = $2B
TEMP    = $3C
SECTOR  = $3D
FOUND   = $40
TRACK   = $41
TWOBIT  = $0300
XLATE   = $02D6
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

; The translation table: for every disk byte that is valid, its 6-bit value; the loop
; runs from $03 and skips the bytes without bit 7.
table:  stx TEMP
        txa
        asl a               ; carry: bit 7
        bcc next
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

; Recalibrate: 81 half-track steps outward take the head to track 0 from anywhere; the
; stop holds it there. Each magnet in turn below the previous one pulls the head out;
; the last one, phase 0, leaves X = slot x 16 for the read.
        ldy #80
seek:   tya
        and #$03
        asl a
        ora SLOT16
        tax
        lda PHASE0+1,x      ; magnet on
        lda PHASE0,x        ; and off again
        dey
        bpl seek

        iny                 ; Y = 0
        sty BUF
        sty SECTOR
        sty TRACK
        lda #$08
        sta BUF+1
        .res $C65C - *, $EA ; NOP up to the fixed entry

; $Cn5C: read sector SECTOR of track TRACK into (BUF); X = slot x 16. The pushed P says
; which field comes next: carry clear the address field, set the data field.
.assert * = $C65C, error, "the sector-read routine must start at $Cn5C"
read:   clc
want:   php
wait:   lda LATCH,x
        bpl wait
.assert * = $C663, error, "ProDOS copies from $Cn63"
mark1:  cmp #$D5
        bne wait
mark2:  lda LATCH,x
        bpl mark2
        cmp #$AA
        bne mark1
mark3:  lda LATCH,x
        bpl mark3
        cmp #$96
        beq address
        nop
        plp
.assert * = $C67B, error, "ProDOS rewrites the branch at $Cn7B"
        bcc read            ; an address field was wanted
        eor #$AD            ; A = 0 for the data field's chain
        beq data
.assert * = $C681, error, "ProDOS rewrites the branch at $Cn81"
        bne read

; Address field: volume, track, sector in 4-and-4 code (odd bits, then even bits).
; The carry is set throughout: by the mark's compare, then by each odd nibble's bit 7.
address:
        ldy #$03
field:  sta FOUND           ; ends with the track
odd:    lda LATCH,x
        bpl odd
        rol a
        sta TEMP
even:   lda LATCH,x
        bpl even
        and TEMP
        dey
        bne field
        plp
        cmp SECTOR
.assert * = $C69C, error, "ProDOS rewrites the branch at $Cn9C"
        bne read
        lda FOUND
        cmp TRACK
.assert * = $C6A2, error, "ProDOS rewrites the branch at $CnA2"
        bne read
.assert * = $C6A4, error, "ProDOS rewrites the branch at $CnA4"
        bcs want            ; equal: the data field comes next

; Data field: 86 nibbles of low-bit pairs, 256 of high bits, a checksum; each nibble is
; the exclusive-or of its value with the previous one.
data:   ldy #86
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
.assert * = $C6D3, error, "ProDOS rewrites the branch at $CnD3"
retry:  bne read            ; bad checksum: look for the sector again

; Byte b takes its two low bits, swapped, from pair byte 85 - (b mod 86): bits 0-1 for
; bytes 0-85, 2-3 for 86-171, 4-5 for 172-255.
        ldy #$00
merge0: ldx #86
merge:  dex
        bmi merge0
        lda (BUF),y
        lsr TWOBIT,x
        rol a
        lsr TWOBIT,x
        rol a
        sta (BUF),y
        iny
        bne merge
.assert * = $C6EB, error, "ProDOS's copy ends at $CnEA"

        inc BUF+1
        inc SECTOR
        lda SECTOR
        cmp $0800
        ldx SLOT16          ; Z clear: the branch at retry is taken
        bcc retry
        jmp $0801

.res $C6FF - *, $00
        .byte $00           ; 16-sector controller
