; A caller of a card's Pascal 1.1 entries, as Apple Pascal calls them: with the language
; card's RAM at $D000-$FFFF holding Pascal's bytes instead of the monitor. Loaded at $0800
; on a II Plus; the test sets the parameters and starts it at START.
;
; It fills both banks of the language card's RAM with BRK ($00) and points the 6502's
; vectors there at TRAP, so that a card entry that runs into $D000-$FFFF stops there and
; leaves the address after its BRK. It switches the RAM in for reading (RAMIN non-zero) or
; leaves the ROM in. It fills the zero page and the screen holes that are not the card's
; with patterns, then calls INIT; WRITE of a line ended as Pascal ends its lines, with a
; return and a line feed, then of a second line that a return alone sends back to its
; start to be written over; STATUS 0 until the card is ready for output; STATUS 1; and,
; once STATE says it waits for input, STATUS 1 until input is there (INPUT non-zero) and
; READ. Each call gets X = $Cn and Y = $n0 and leaves its X and carry in the results. At the end it counts the zero-page bytes and the other
; cards' screen-hole bytes that changed.
; Assembled with ca65/ld65 (PascalEntriesTestProgram.cfg); the bytes are committed in
; PascalEntriesTestProgram.h, and a test compares the two.

        .setcpu "6502"

; Parameters, set by the test.
SLOTCN  = $0300                 ; $Cn
RAMIN   = $0301                 ; non-zero: the language card's RAM reads at $D000-$FFFF
INPUT   = $0302                 ; non-zero: the card has input, READ waits for it

; Results.
STATE   = $0310                 ; 0 running, 1 waiting for input, $AA done, $EE trapped
STAGE   = $0311                 ; the call under way (entry * 16 + the call's number)
INITX   = $0312
READYC  = $0313                 ; STATUS 0: carry (bit 0) and X
READYX  = $0314
IDLEC   = $0315                 ; STATUS 1 before any input
IDLEX   = $0316
INPUTC  = $0317                 ; STATUS 1 once input is there
INPUTX  = $0318
READA   = $0319
READX   = $031A
ZPCHANGED = $031B               ; zero-page bytes that changed
HOLESCHANGED = $031C            ; other cards' screen-hole bytes that changed
TRAPLO  = $031D                 ; the address after the BRK that stopped a card
TRAPHI  = $031E
WRITEX  = $0320                 ; X of each WRITE, up to 16

; Working storage.
VECTOR  = $0330                 ; the entry called
CHAR    = $0332
INDEX   = $0333
COUNT   = $0334                 ; 16 bits

LCBANK2 = $C083                 ; twice: RAM bank 2 reads and writes
LCBANK1 = $C08B                 ; twice: RAM bank 1 reads and writes
LCROM   = $C082                 ; the ROM reads, the RAM is write-protected

ZPFILL  = $5A                   ; zero-page byte i holds i EOR ZPFILL
HOLEFILL = $E7

INIT_   = 0
READ_   = 1
WRITE_  = 2
STATUS_ = 3

        .segment "CODE"

start:  sei
        cld
        ldx     #$FF
        txs
        lda     #$00
        sta     STATE
        sta     STAGE

        ; Both RAM banks and the upper 8 KB filled with BRK.
        lda     LCBANK1
        lda     LCBANK1
        ldx     #$D0
        ldy     #$E0
        jsr     fillPages
        lda     LCBANK2
        lda     LCBANK2
        ldx     #$D0
        ldy     #$00
        jsr     fillPages
        ; NMI, RESET and IRQ/BRK all stop at TRAP.
        ldx     #$05
@vec:   lda     vectors,x
        sta     $FFFA,x
        dex
        bpl     @vec
        lda     RAMIN
        bne     @ram
        lda     LCROM
@ram:

        ldx     #$00
@zp:    txa
        eor     #ZPFILL
        sta     $00,x
        inx
        bne     @zp
        lda     #HOLEFILL
        ldx     #$07
@holes: sta     $0478,x
        sta     $04F8,x
        sta     $0578,x
        sta     $05F8,x
        sta     $0678,x
        sta     $06F8,x
        sta     $0778,x
        sta     $07F8,x
        dex
        bpl     @holes

        lda     #INIT_ * 16
        sta     STAGE
        lda     #INIT_
        jsr     call
        stx     INITX

        lda     #$00
        sta     INDEX
@write: ldx     INDEX
        lda     hello,x
        sta     CHAR
        txa
        ora     #WRITE_ * 16
        sta     STAGE
        lda     #WRITE_
        jsr     call
        txa
        ldx     INDEX
        sta     WRITEX,x
        inx
        stx     INDEX
        cpx     #helloEnd - hello
        bne     @write

        ; A printer may still be busy with the last character.
        lda     #STATUS_ * 16
        sta     STAGE
        lda     #$00
        sta     COUNT
        sta     COUNT+1
@ready: lda     #$00
        sta     CHAR
        lda     #STATUS_
        jsr     call
        bcs     @readyDone
        inc     COUNT
        bne     @ready
        inc     COUNT+1
        bne     @ready
        clc
@readyDone:
        jsr     carryX
        sta     READYC
        stx     READYX

        lda     #STATUS_ * 16 + 1
        sta     STAGE
        lda     #$01
        sta     CHAR
        lda     #STATUS_
        jsr     call
        jsr     carryX
        sta     IDLEC
        stx     IDLEX

        lda     #$01
        sta     STATE
        lda     INPUT
        beq     @read
        lda     #STATUS_ * 16 + 2
        sta     STAGE
@input: lda     #$01
        sta     CHAR
        lda     #STATUS_
        jsr     call
        bcc     @input
        jsr     carryX
        sta     INPUTC
        stx     INPUTX
@read:  lda     #READ_ * 16
        sta     STAGE
        lda     #READ_
        jsr     call
        sta     READA
        stx     READX

        ; What changed outside the card's own screen holes and MSLOT ($07F8).
        lda     #$00
        sta     ZPCHANGED
        sta     HOLESCHANGED
        ldx     #$00
@zpCheck:
        txa
        eor     #ZPFILL
        cmp     $00,x
        beq     @zpSame
        inc     ZPCHANGED
@zpSame:
        inx
        bne     @zpCheck
        lda     SLOTCN
        and     #$07
        sta     INDEX
        ldx     #$07
@holeCheck:
        cpx     INDEX
        beq     @holeNext
        lda     #HOLEFILL
        ldy     #$00
        cmp     $0478,x
        beq     :+
        iny
:       cmp     $04F8,x
        beq     :+
        iny
:       cmp     $0578,x
        beq     :+
        iny
:       cmp     $05F8,x
        beq     :+
        iny
:       cmp     $0678,x
        beq     :+
        iny
:       cmp     $06F8,x
        beq     :+
        iny
:       cmp     $0778,x
        beq     :+
        iny
:       cpx     #$00
        beq     :+              ; $07F8 is MSLOT
        cmp     $07F8,x
        beq     :+
        iny
:       tya
        clc
        adc     HOLESCHANGED
        sta     HOLESCHANGED
@holeNext:
        dex
        bpl     @holeCheck

        lda     #$AA
        sta     STATE
done:   jmp     done

; Entry A of the card (0 init, 1 read, 2 write, 3 status) with A = CHAR, X = $Cn,
; Y = $n0; it returns to our caller.
call:   clc
        adc     #$0D
        sta     @offset+1
        lda     SLOTCN
        sta     @offset+2
        sta     VECTOR+1
@offset:
        lda     $C00D
        sta     VECTOR
        lda     SLOTCN
        asl
        asl
        asl
        asl
        tay
        ldx     SLOTCN
        lda     CHAR
        jmp     (VECTOR)

; A = the carry as bit 0; X kept.
carryX: lda     #$00
        rol
        rts

; Pages X up to (not including) Y (0: to the end of memory) filled with $00.
fillPages:
        stx     @store+2
        sty     @last+1
        lda     #$00
        tax
@store: sta     $D000,x
        inx
        bne     @store
        inc     @store+2
        ldy     @store+2
@last:  cpy     #$00
        bne     @store
        rts

; A BRK (or any interrupt) with the RAM in: where it came from, and stop.
trap:   tsx
        lda     $0102,x
        sta     TRAPLO
        lda     $0103,x
        sta     TRAPHI
        lda     #$EE
        sta     STATE
@stop:  jmp     @stop

vectors:
        .word   trap, trap, trap

hello:  .byte   "HELLO", $0D, $0A, "WORLD", $0D, "AB"
helloEnd:
        .assert helloEnd - hello <= 16, error, "WRITEX holds 16 results"

