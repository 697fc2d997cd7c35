; Quenby's own firmware for the Grappler+ printer interface: the 256-byte slot ROM at
; $Cn00, for any slot n, followed by the two 2 KB expansion ROM banks, which it leaves
; empty.
;
; BASIC: PR#n sends every character that BASIC prints to the printer, with bit 7 cleared
; and a line feed after each return, and shows it on the screen as well. IN#n hands the
; keyboard back to the monitor. The Pascal 1.1 firmware protocol: $Cn05 = $38,
; $Cn07 = $18, $Cn0B = $01, $Cn0C = $10 (a printer), and the offsets of the init, read,
; write and status entries at $Cn0D-$Cn10 (Apple II Miscellaneous Technical Note #8).
;
; The card's registers, for slot n (Y = n * 16 below):
;   $C080+Y  read: status; bit 0 ready for a character, bit 1 printer on line, bit 3
;            armed (a character sent through $C084 not yet taken), bits 4-6
;            transparent mode, bit 7 the acknowledge latch (the printer took it)
;   $C082+Y  write: clear the acknowledge latch
;   $C084+Y  write: a character for the printer, with the acknowledge latch armed
; A character waits while the card is busy: while the printer prints the one before, and
; while the printer is off line, since the card then holds the one before until the
; printer is back on line. So the program waits, as it would for a real printer that is
; off line, and nothing is lost. Without a printer the card is never ready, on line, armed
; or acknowledged (this firmware sends it nothing): the character is dropped, so that
; PR#n never hangs BASIC. In transparent mode the bytes go out as they come, without line
; feeds.
;
; The code never jumps within itself by address, so it runs in any slot. $CnC1 is the
; card's busy line, not ROM: no code reaches it.

        .setcpu "6502"

CSWL    = $36                   ; the output hook
CSWH    = $37
KSWL    = $38                   ; the input hook
KSWH    = $39
KEYIN   = $FD1B
COUT1   = $FDF0
IORTS   = $FF58                 ; an RTS in every Apple II monitor ROM
STATUS  = $C080
ACKCLEAR = $C082
DATAACK = $C084

        .macro  AT offset
        .res    offset - (* - start), $00
        .endmacro

        .segment "SLOT"
start:
; $Cn00: the hook that PR#n and IN#n install: V set.
        bit     IORTS           ; $2C $58 $FF
        bvs     hook            ; $70 $1B
; $Cn05: input: V clear.
        sec                     ; $38
        bcc     hook            ; $90 $18 (never taken: the identification byte)
        clv                     ; $B8
        bvc     hook            ; $50 $15
        .byte   $01             ; $Cn0B: firmware card
        .byte   $10             ; $Cn0C: a printer
        .byte   <(pinit - start)
        .byte   <(pread - start)
        .byte   <(pwrite - start)
        .byte   <(pstatus - start)
        .byte   $FF             ; $Cn11: no optional entries

; Pascal init: X = 0.
pinit:
        sta     ACKCLEAR,y
        ldx     #$00
        rts

        AT      $20
; $Cn20: from $Cn00 (V set, carry cleared here: not yet known which hook called) or from
; $Cn05 (V clear).
hook:
        clc
        bcc     common          ; always
; The output hook's own entry once PR#n has been seen.
output:
        bit     IORTS           ; V set
        sec                     ; an output call
; A, X and Y go on the stack; A = $Cn, the return address's high byte of a call to the
; ROM's RTS, read with interrupts off so that nothing overwrites it on the stack.
common:
        pha
        txa
        pha
        tya
        pha
        php
        sei
        jsr     IORTS
        tsx
        lda     $0100,x         ; $Cn
        plp
        bvc     input
        bcs     basicOut
        ; From $Cn00: while the output hook still holds $Cn00 this is PR#n's first call,
        ; and the hook moves to the output entry. Otherwise it is IN#n.
        cmp     CSWH
        bne     input
        ldx     CSWL
        bne     input
        ldx     #<(output - start)
        stx     CSWL
basicOut:
        asl
        asl
        asl
        asl
        tay                     ; Y = $n0
        tsx
        lda     $0103,x         ; the character
        ldx     #$FF            ; BASIC: shown on the screen afterwards
        bne     send            ; always

; The card has no input: the keyboard takes the input hook back.
input:
        lda     #<KEYIN
        sta     KSWL
        lda     #>KEYIN
        sta     KSWH
        pla
        tay
        pla
        tax
        pla
        jmp     KEYIN

; Pascal write: A = the character, X = $Cn, Y = $n0.
pwrite:
        ldx     #$00
; A = the character, Y = $n0, X = $FF from BASIC, 0 from Pascal.
send:
        pha
        lda     STATUS,y
        and     #$70
        bne     @check          ; transparent: the byte as it is
        pla
        and     #$7F
        pha
@check: lda     STATUS,y
        and     #$8B
        beq     @drop           ; no printer
@wait:  lda     STATUS,y
        lsr
        bcc     @wait           ; busy
        sta     ACKCLEAR,y
        pla
        sta     DATAACK,y
        cmp     #$0D
        bne     sent
        lda     STATUS,y
        and     #$70
        bne     sent            ; transparent: no line feed
        lda     #$0A
        pha
        bne     @wait           ; always
@drop:  pla
sent:
        txa
        bne     echo
        rts                     ; Pascal: X = 0, no error
echo:
        tsx
        lda     $0103,x         ; the character, for the screen
        jsr     COUT1
        pla
        tay
        pla
        tax
        pla
        rts

; Pascal status: A = 0 asks whether a character can go out (carry set: ready), A = 1
; whether input waits (never). Any other request is error 3.
pstatus:
        ldx     #$00
        cmp     #$01
        beq     @input
        bcs     pread           ; error 3
        lda     STATUS,y
        lsr                     ; bit 0 → carry
        rts
@input: clc
        rts

; Pascal read: the card has no input (error 3, illegal operation).
pread:
        lda     #$00
        ldx     #$03
        rts

        .assert * - start <= $C1, error, "code reaches the busy line at $CnC1"

        .segment "BANK1"
        .segment "BANK2"
