; Quenby's own firmware for the ProDOS clock card: 256 bytes at $Cn00, for any slot n.
;
; ProDOS recognises a clock card by $Cn00 = $08, $Cn02 = $28, $Cn04 = $58, $Cn06 = $70
; and then calls $Cn0B once at start-up; it keeps the date-time vector at $BF06-$BF08
; and the date and time at $BF90-$BF93 (ProDOS Technical Reference Manual, 6.1.1 and
; 6.3.2). The set-up entry points that vector at our $Cn45, which reads the card.
;
; The card's registers, for slot n (X = n * 16 below):
;   $C080+X  read: latch the time as text "MM,WW,DD,hh,mm,ss"
;   $C081+X  read: latch the time as the four ProDOS date and time bytes
;   $C082+X  read: the next latched byte
;
; The code never jumps within itself by address, so it runs in any slot; it finds its own
; page by calling an RTS placed in zero page and reading the return address off the
; stack, with interrupts off so that nothing overwrites it meanwhile.

        .setcpu "6502"

ZPSAVE  = $00
INBUF   = $0200
DTVEC   = $BF06
DATETIME = $BF90
LCROM   = $C082                 ; language card: read ROM, no writes
SETVID  = $FE93
SETKBD  = $FE89
MONZ    = $FF65

        .macro  FINDSLOT
        lda     ZPSAVE
        pha
        lda     #$60            ; RTS
        sta     ZPSAVE
        php
        sei
        jsr     ZPSAVE
        tsx
        ldy     $0100,x         ; the high byte of the return address: $Cn
        plp
        pla
        sta     ZPSAVE
        tya
        .endmacro

        .macro  SLOTX
        and     #$0F
        asl
        asl
        asl
        asl
        tax
        .endmacro

        .segment "CODE"
start:
        php                     ; $Cn00 = $08
        sei
        plp                     ; $Cn02 = $28
        ldx     #$58            ; $Cn04 = $58
        bne     monitor         ; $Cn06 = $70
        rts                     ; $Cn07
        rts                     ; $Cn08: the read entry does nothing
        nop
        nop

; $Cn0B: ProDOS's set-up call.
setup:
        lda     #$4C            ; JMP
        sta     DTVEC
        lda     #<datetime
        sta     DTVEC+1
        FINDSLOT
        sta     DTVEC+2
        SLOTX
        lda     $C080,x
        ldy     #0
@copy:  lda     $C082,x
        sta     INBUF,y
        iny
        cpy     #17
        bne     @copy
        rts

        .res    $45 - (* - start), $00
; $Cn45: the date-time routine behind ProDOS's vector.
datetime:
        FINDSLOT
        SLOTX
        lda     $C081,x
        ldy     #0
@copy:  lda     $C082,x
        sta     DATETIME,y
        iny
        cpy     #4
        bne     @copy
        rts

        .res    $77 - (* - start), $00
; $Cn77: started as a program (PR#n), the card has nothing to run: back to the monitor.
monitor:
        lda     LCROM
        jsr     SETKBD
        jsr     SETVID
        jmp     MONZ
