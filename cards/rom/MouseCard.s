; Quenby's own firmware for the mouse card: 256 bytes at $Cn00, for any slot n.
;
; Programs find a mouse card by its identification bytes ($Cn05 = $38, $Cn07 = $18,
; $Cn0B = $01, $Cn0C = $20, $CnFB = $D6) and call the entry points whose low bytes
; the table at $Cn12-$Cn19 holds, with X = $Cn and Y = $n0 (Apple II Mouse
; Technical Note #5 and the AppleMouse II User's Manual list the same table). Every
; entry only hands its call to the card through one of four registers, for slot n
; (Y = n * 16 below):
;   $C080+Y  write: a character sent to the card (1 mouse on, 0 mouse off)
;   $C081+Y  write: the card puts the position text "X,Y,B" and a return at $0200
;   $C082+Y  write: SETMOUSE with the mode in A
;   $C083+Y  write: command A (0/1 CLAMPMOUSE X/Y, 2 INITMOUSE, 3 SERVEMOUSE,
;            4 READMOUSE, 5 CLEARMOUSE, 6 POSMOUSE, 7 HOMEMOUSE)
; The card does the work and exchanges the values through the screen holes of its slot.
;
; The entry points stay at the fixed offsets that programs take from the table; the
; code never jumps within itself by address, so it runs in any slot. Unused bytes
; are $FF.

        .setcpu "6502"

ZPSAVE  = $00
KSWL    = $38                   ; the input hook
KSWH    = $39
INBUF   = $0200
TEXTLEN = $06F8                 ; + n: length of the position text minus one
STATUS  = $0778                 ; + n: status byte; bits 1-3 the interrupt causes
ROMRTS  = $FF58                 ; an RTS in every Apple II monitor ROM
CARDCHR = $C080
CARDTXT = $C081
CARDSET = $C082
CARDCMD = $C083

        .macro  AT offset
        .res    offset - (* - start), $FF
        .endmacro

        .segment "CODE"
start:
; $Cn00: character output after PR#n (and the first input call after IN#n): V set.
        bit     ROMRTS          ; $2C $58 $FF
        bvs     charIO          ; $70 $1B
; $Cn05: character input: V clear, carry set.
        sec                     ; $38
        bcc     charIO          ; $90 $18 (never taken: the identification byte)
        clv                     ; $B8
        bvc     charIO          ; $50 $15
        .byte   $01             ; $Cn0B: firmware card
        .byte   $20             ; $Cn0C: X-Y pointing device
        .byte   $AE, $AE, $AE, $AE ; $Cn0D-$Cn10: the Pascal entries
        .byte   $00             ; $Cn11: Pascal is ready
; $Cn12-$Cn19: the entry table.
        .byte   <(setmouse - start)
        .byte   <(servemouse - start)
        .byte   <(readmouse - start)
        .byte   <(clearmouse - start)
        .byte   <(posmouse - start)
        .byte   <(clampmouse - start)
        .byte   <(homemouse - start)
        .byte   <(initmouse - start)
        .byte   $AE, $AE, $AE, $AE, $AE, $AE ; $Cn1A-$Cn1F: reserved

        AT      $20
; $Cn20: character I/O. A, X and Y are saved on the stack; the slot comes from the
; return address of a call to the ROM's RTS, with interrupts off so that nothing
; overwrites it on the stack before it is read.
charIO:
        pha
        txa
        pha
        tya
        pha
        php                     ; V tells output from input
        sei
        jsr     ROMRTS
        tsx
        lda     $0100,x         ; the return address's high byte: $Cn
        plp
        bvc     input
        ; Output. While the input hook still points at $Cn00, this is the first call of
        ; IN#n: the hook moves to $Cn05 and the call reads.
        cmp     KSWH
        bne     output
        ldx     KSWL
        bne     output
        ldx     #$05
        stx     KSWL
        bne     input           ; always
output:
        asl
        asl
        asl
        asl
        tay                     ; Y = $n0
        pla                     ; Y as saved: dropped, Y keeps $n0
        pla
        tax
        pla
        sta     CARDCHR,y
        rts
input:
        and     #$0F
        tax                     ; X = n
        asl
        asl
        asl
        asl
        tay                     ; Y = $n0
        sta     CARDTXT,y       ; the card writes the text and its length
        lda     TEXTLEN,x
        tax                     ; X = the index of the final return
        pla
        tay                     ; Y as saved
        pla                     ; X and A as saved: dropped
        pla
        lda     INBUF,x         ; the return that ends the line
        rts

        AT      $6D
; SETMOUSE: A = mode, $00-$0F.
setmouse:
        cmp     #$10
        bcs     @refuse         ; carry set: no such mode
        sta     CARDSET,y       ; carry clear
@refuse:
        rts

        AT      $75
; SERVEMOUSE: may come from an interrupt handler that does not know the slot.
servemouse:
        pha
        clv
        bvc     serve           ; always

        AT      $86
; CLAMPMOUSE: A = 0 for X, 1 for Y; the bounds are in the holes of slot 0.
clampmouse:
        cmp     #$02
        bcs     @refuse
        sta     CARDCMD,y
@refuse:
        rts

        AT      $8E
readmouse:
        lda     #$04
command:
        sta     CARDCMD,y
        clc
        rts

        AT      $97
initmouse:
        lda     #$02
        bne     command         ; always

        AT      $9F
clearmouse:
        lda     #$05
        bne     command         ; always

        AT      $A4
posmouse:
        lda     #$06
        bne     command         ; always

        AT      $A9
homemouse:
        lda     #$07
        bne     command         ; always

        AT      $AE
; The Pascal entries and the reserved ones: not supported (X = 3, carry set).
pascal:
        ldx     #$03
        sec
        rts

; SERVEMOUSE's body (A already saved): finds the slot as the character entry does,
; hands the call to the card, which adds the causes of its pending interrupt to the
; status byte and releases the interrupt line, and returns carry clear when the
; status byte holds a cause.
serve:
        lda     ZPSAVE
        pha
        lda     #$60            ; RTS
        sta     ZPSAVE
        php
        sei
        jsr     ZPSAVE
        tsx
        ldy     $0100,x         ; $Cn
        plp
        pla
        sta     ZPSAVE
        tya
        and     #$0F
        tax                     ; X = n
        asl
        asl
        asl
        asl
        tay                     ; Y = $n0
        lda     #$03
        sta     CARDCMD,y
        clc
        lda     STATUS,x
        and     #$0E
        bne     @ours
        sec                     ; not the mouse's interrupt
@ours:
        pla
        rts

        AT      $FB
        .byte   $D6             ; $CnFB: the mouse card's identification
        AT      $FF
        .byte   $01             ; $CnFF
