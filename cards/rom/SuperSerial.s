; Quenby's own firmware for the Super Serial Card and the serial printer card, laid out as
; the card's 2 KB EPROM: the code at $C800-$CEFF of the expansion ROM, and in its last page
; the 256 bytes that the card also shows as its slot ROM at $Cn00, for any slot n.
;
; BASIC: PR#n and IN#n first set the ACIA up from the card's switches (speed, data bits,
; stop bits and parity, as the card itself does when it starts), with DTR and RTS on and
; its interrupts off. After PR#n every character that BASIC prints goes out through the
; ACIA without bit 7, with a line feed after each return when SW2-5 is on, and shows on
; the screen as well. After IN#n a key comes from the serial line or from the keyboard,
; whichever has one first. The Pascal 1.1 firmware protocol: $Cn05 = $38, $Cn07 = $18,
; $Cn0B = $01, $Cn0C = $31 (a serial card), and the offsets of the init, read, write and
; status entries at $Cn0D-$Cn10 (Apple II Miscellaneous Technical Note #8); Pascal's
; bytes keep their bit 7.
;
; The card's registers, for slot n (Y = n * 16 below):
;   $C081+Y  switch bank 1: bits 7-4 SW1-1 to SW1-4 off (the speed code), bit 1 SW1-5 off
;   $C082+Y  switch bank 2: bit 7 SW2-1 off, bit 5 SW2-2 off, bit 3 SW2-3 off,
;            bit 2 SW2-4 off, bit 1 SW2-5 off
;   $C088+Y  ACIA data; $C089+Y status (bit 3 a byte received, bit 4 ready to send);
;   $C08A+Y  command; $C08B+Y control
; SW1-5 on selects communications mode, in which SW2-2 off gives 7 data bits and SW2-4 off
; parity (SW2-3 off even, on odd); SW2-1 off gives two stop bits.
;
; The slot ROM never jumps within itself by address, so it runs in any slot. Each entry
; notes its slot in MSLOT, frees $C800-$CFFF from other cards ($CFFF) and takes it for
; this card by its next fetch from the slot page, then jumps into the expansion ROM.

        .setcpu "6502"

CH      = $24
BASL    = $28
CSWL    = $36                   ; the output hook
CSWH    = $37
KSWL    = $38                   ; the input hook
RNDL    = $4E                   ; the monitor's random seed, counted while waiting for a key
RNDH    = $4F
MSLOT   = $07F8                 ; $Cn of the card that owns $C800-$CFFF
KBD     = $C000
KBDSTRB = $C010
CLRROM  = $CFFF                 ; any access frees $C800-$CFFF
COUT1   = $FDF0
IORTS   = $FF58                 ; an RTS in every Apple II monitor ROM
SW1     = $C081
SW2     = $C082
DATA    = $C088
STATUS  = $C089
COMMAND = $C08A
CONTROL = $C08B

        .macro  AT offset
        .res    offset - (* - start), $00
        .endmacro

        .segment "SLOT"
start:
; $Cn00: the hook that PR#n and IN#n install: V set.
        bit     IORTS           ; $2C $58 $FF
        bvs     hook            ; $70 $1B
; $Cn05: the input hook's own entry once IN#n has been seen: V clear.
        sec                     ; $38
        bcc     hook            ; $90 $18 (never taken: the identification byte)
        clv                     ; $B8
        bvc     hook            ; $50 $15
        .byte   $01             ; $Cn0B: firmware card
        .byte   $31             ; $Cn0C: a serial card
        .byte   <(pinit - start)
        .byte   <(pread - start)
        .byte   <(pwrite - start)
        .byte   <(pstatus - start)
        .byte   $FF             ; $Cn11: no optional entries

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
; A, X and Y go on the stack; the slot comes from the return address's high byte of a
; call to the ROM's RTS, read with interrupts off so that nothing overwrites it.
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
        sta     MSLOT
        bit     CLRROM
        plp                     ; V and C as they came
        jmp     basicIO

; Pascal entries: X = $Cn, Y = $n0.
pinit:
        stx     MSLOT
        bit     CLRROM
        jmp     pascalInit
pread:
        stx     MSLOT
        bit     CLRROM
        jmp     pascalRead
pwrite:
        stx     MSLOT
        bit     CLRROM
        jmp     pascalWrite
pstatus:
        stx     MSLOT
        bit     CLRROM
        jmp     pascalStatus

        .segment "EXPANSION"
; BASIC's calls: A = $Cn; on the stack A, X and Y as they came. V clear: the input hook;
; carry set: the output hook; else a first call through $Cn00.
basicIO:
        bvc     @input
        bcs     @output
        ; While the output hook still holds $Cn00 this is PR#n's first call, and the hook
        ; moves to the output entry. Otherwise it is IN#n's, and the input hook moves to
        ; $Cn05.
        cmp     CSWH
        bne     @firstIn
        ldx     CSWL
        bne     @firstIn
        ldx     #<(output - start)
        stx     CSWL
        jsr     setup
        jmp     @send
@firstIn:
        ldx     #$05
        stx     KSWL
        jsr     setup
        jmp     readKey
@input:
        jsr     slotY
        jmp     readKey
@output:
        jsr     slotY
@send:
        tsx
        lda     $0103,x         ; the character
        and     #$7F
        jsr     send
        pla
        tay
        pla
        tax
        pla
        jmp     COUT1           ; the screen shows it too

; A key from the line or the keyboard, for the input hook. On the way out the screen byte
; that RDKEY replaced by its flashing cursor goes back, as the monitor's KEYIN does.
readKey:
        inc     RNDL
        bne     @poll
        inc     RNDH
@poll:  lda     STATUS,y
        and     #$08
        beq     @keyboard
        lda     DATA,y
        ora     #$80
        bne     @key            ; always
@keyboard:
        lda     KBD
        bpl     readKey
        bit     KBDSTRB
@key:   pha                     ; S: the key, Y, X, the screen byte
        tsx
        lda     $0104,x
        ldy     CH
        sta     (BASL),y
        pla
        sta     $0104,x         ; returned in A
restore:
        pla
        tay
        pla
        tax
        pla
        rts

; Y = $n0 from MSLOT.
slotY:
        lda     MSLOT
        asl
        asl
        asl
        asl
        tay
        rts

; The ACIA from the switches; Y = $n0 on return.
setup:
        jsr     slotY
        lda     SW1,y
        lsr
        lsr
        lsr
        lsr
        ora     #$10            ; the speed code, internal clock
        pha
        lda     SW1,y
        lsr
        lsr                     ; carry: SW1-5 off
        lda     #$A0            ; communications mode: stop bits and data bits from bank 2
        bcc     @bank2
        lda     #$80            ; else stop bits only
@bank2: and     SW2,y
        tsx
        ora     $0101,x
        sta     CONTROL,y
        pla
        lda     SW1,y
        and     #$02
        bne     @plain          ; SW1-5 off: no parity
        lda     SW2,y
        and     #$04
        beq     @plain          ; SW2-4 on: no parity
        lda     SW2,y
        and     #$08            ; SW2-3 off: even parity ($60), on: odd ($20)
        asl
        asl
        asl
        ora     #$2B
        bne     @command        ; always
@plain: lda     #$0B            ; DTR and RTS on, no interrupts
@command:
        sta     COMMAND,y
        rts

; A goes out once the transmitter is free; after a return a line feed follows when SW2-5
; is on. Y = $n0.
send:
        pha
@wait:  lda     STATUS,y
        and     #$10
        beq     @wait
        pla
        sta     DATA,y
        and     #$7F
        cmp     #$0D
        bne     @done
        lda     SW2,y
        and     #$02
        bne     @done           ; SW2-5 off
        lda     #$0A
        pha
        bne     @wait           ; always
@done:  rts

pascalInit:
        jsr     setup
        ldx     #$00
        rts

; A = the byte received, X = 0.
pascalRead:
        lda     STATUS,y
        and     #$08
        beq     pascalRead
        lda     DATA,y
        ldx     #$00
        rts

pascalWrite:
        jsr     send
        ldx     #$00
        rts

; A = 0 asks whether a byte can go out, A = 1 whether one was received (carry set: yes).
; Any other request is error 3.
pascalStatus:
        ldx     #$00
        cmp     #$01
        beq     @in
        bcs     @bad
        lda     #$10
        .byte   $2C             ; BIT abs: skips the next instruction
@in:    lda     #$08
        and     STATUS,y
        cmp     #$01            ; carry set when the bit is
        rts
@bad:   ldx     #$03
        rts
