; Quenby's own firmware for the 80-column card: the 256-byte slot ROM at $Cn00, for any
; slot n, and the code behind it in the expansion ROM at $C800 (2048 bytes in all).
;
; BASIC: PR#n (or IN#n) takes both hooks: the card shows an empty 80-column screen (the
; annunciator 0 switch, AN0 on), and every character that BASIC prints goes there, keys
; come in through the card with its cursor showing; a Return that ends an input line
; clears the rest of the card's line. Return, line feed, backspace, bell, Ctrl-L (clear
; the screen, cursor home) and Ctrl-Y (cursor home) act; other control characters do
; nothing. The cursor is the monitor's CH (0-79) and CV (0-23); NORMAL and INVERSE (the
; monitor's INVFLG) apply. The screen scrolls by moving the display start. The monitor's
; escape editing (ESC @, A-F, and I, J, K and M where the monitor has them) acts on the
; card's screen.
; PR#0 (or PR# of another card) or IN#0 leaves the card: the next call through the hook
; that is still the card's gives that hook back to the monitor and shows the 40-column
; screen (AN0 off).
; The Pascal 1.1 firmware protocol: $Cn05 = $38, $Cn07 = $18, $Cn0B = $01, $Cn0C = $80
; (an 80-column card), and the offsets of the init, read, write and status entries at
; $Cn0D-$Cn10 (Apple II Miscellaneous Technical Note #8). Pascal keeps its own data in the
; language card's RAM at $D000-$FFFF and in the zero page while it calls them, so the
; code that they reach calls nothing outside the card and keeps its cursor, display start
; and working bytes in the card's screen holes; BASIC's hooks copy CH, CV and INVFLG
; there on the way in and back on the way out.
; Pascal's WRITE knows the console codes that Apple Pascal drives its screen with (the
; 80-column firmware's Pascal protocol, Apple IIe Technical Reference), besides BASIC's:
; Ctrl-^ x+32 y+32 (GOTOXY; beyond the screen, to its edge), Ctrl-] (clear to the end of
; the line), Ctrl-K (clear to the end of the screen), Ctrl-_ (up a line, none at the top),
; Ctrl-\ (right, wrapping as a character does), Ctrl-N and Ctrl-O (normal and inverse
; characters), and Return goes to the start of the same line: Pascal 1.1 and 1.3 end each
; line with a return and a line feed, and the enhanced IIe's own 80-column firmware takes
; the two so in this protocol. BASIC's Return goes to the start of the next line. Other
; control characters do nothing there too.
;
; The card, for slot n (Y or X = n * 16 below):
;   $C080+Y  write: the CRT controller's register index; $C081+Y: its data. R10 = $68
;            shows a blinking cursor; R12-R13 the display start (R13 first, R12 commits
;            both); R14-R15 the cursor address
;   $C084+Y  any access: the 2 KB video RAM shows at $C800-$CFFF instead of the ROM;
;   $C086+Y  the ROM again
; Screen cell (column c, row r) is video RAM byte (start + 80 r + c) mod 2048; bit 7 set
; shows the character inverse.
;
; The slot ROM never jumps within itself by address, so it runs in any slot. Each entry
; notes its slot in MSLOT, frees $C800-$CFFF from other cards ($CFFF) and takes it by its
; next fetch from the slot page, then jumps into the expansion ROM. The video RAM hides
; that ROM while it shows, so the slot ROM holds the code that touches it; the expansion
; ROM reaches it by pushing its address and returning into it.

        .setcpu "6502"

CH      = $24                   ; BASIC's hooks only: the monitor's cursor,
CV      = $25
BASL    = $28                   ; its line base,
PTR     = $2A                   ; its scroll's BAS2L and BAS2H (the right arrow's cell),
INVFLG  = $32                   ; NORMAL or INVERSE,
CSWL    = $36                   ; the output hook,
CSWH    = $37
KSWL    = $38                   ; the input hook,
KSWH    = $39
RNDL    = $4E                   ; and the random seed, counted while waiting for a key
RNDH    = $4F
; The screen holes of slot n, each + n.
STARTLO = $0478                 ; the display start, 0-$7FF
STARTHI = $04F8
COLUMN  = $0578                 ; the cursor, 0-79
ROW     = $05F8                 ; and 0-23
FLAGS   = $0678                 ; bit 7: characters go in inverse; Pascal's
WANTCOLUMN = $40                ; GOTOXY: its column comes next,
WANTROW = $20                   ; its row comes next
CELLLO  = $06F8                 ; a video RAM offset, 0-$7FF, being worked on
CELLHI  = $0778
BYTE    = $07F8                 ; the byte being stored
MSLOT   = $07F8                 ; (+ 0) $Cn of the card that owns $C800-$CFFF
KBD     = $C000
KBDSTRB = $C010
SPKR    = $C030
AN0OFF  = $C058                 ; the 40-column screen
AN0ON   = $C059                 ; the 80-column screen
CLRROM  = $CFFF                 ; any access frees $C800-$CFFF
VIDEO   = $C800
INDEX   = $C080
REGISTER = $C081
RAMIN   = $C084
RAMOUT  = $C086
VTAB    = $FC22
RDCHAR  = $FD35                 ; JSR RDKEY, in every Apple II monitor ROM
GETLNRDCHAR = $FD75             ; GETLN's JSR RDCHAR
RDCHARESC = $FD33               ; RDCHAR's JSR for the key after ESC: its address
ESCNEW  = $FBA5                 ; the autostart monitor's escape codes
KEYIN   = $FD1B
COUT1   = $FDF0
IORTS   = $FF58                 ; an RTS in every Apple II monitor ROM

BLANK   = $20                   ; a space, normal video
COLUMNS = 80
ROWS    = 24
BLOCK   = 9                     ; the bytes of one page's block in the slot ROM's fill

        .macro  AT offset
        .res    offset - (* - start), $00
        .endmacro

        .segment "SLOT"
start:
; $Cn00: the hook that PR#n and IN#n install: V set.
        bit     IORTS           ; $2C $58 $FF
        bvs     hook            ; $70 $1B
; $Cn05: the input hook's own entry: V clear.
        sec                     ; $38
        bcc     hook            ; $90 $18 (never taken: the identification byte)
        clv                     ; $B8
        bvc     hook            ; $50 $15
        .byte   $01             ; $Cn0B: firmware card
        .byte   $80             ; $Cn0C: an 80-column card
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
; The output hook's own entry.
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

; The video RAM. vget, for BASIC's right arrow: A = the byte at (PTR),Y; X = $n0.
vget:
        sta     RAMIN,x
        lda     (PTR),y
        sta     RAMOUT,x
        rts

; vfill: X = $n0, Y = the first cell's low byte; on the stack the count (0: 256), the
; byte, the address less one of the block for the first cell's page, and $n0. Each block
; stores the byte into the cells of its page upwards, and when the page ends goes on into
; the next one, the last one round to the first; vdone shows the ROM again and returns to
; whoever called the expansion ROM's fill.
vfill:
        sta     RAMIN,x
        pla
        tax                     ; the count
        pla                     ; the byte
        rts                     ; into the block
page0:
        .repeat 8, page
        sta     VIDEO + page * $0100,y
        dex
        beq     vdone
        iny
        bne     * - 7           ; this block's store
        .endrepeat
        beq     page0           ; always: the end of the video RAM wraps to its start
vdone:
        pla
        tax
        sta     RAMOUT,x
        rts

        .assert vdone - page0 = 8 * BLOCK + 2, error, "the blocks are not BLOCK bytes each"
        .assert page0 - start - 1 + 7 * BLOCK < $0100, error, "a block's address needs a carry"

        .segment "EXPANSION"
; BASIC's calls: on the stack A, X and Y as they came. V clear: the input hook; carry
; set: the output hook; else a first call through $Cn00.
basicIO:
        jsr     slotN           ; (keeps V and C)
        lda     CH
        sta     COLUMN,x
        lda     CV
        sta     ROW,x
        lda     INVFLG
        eor     #$80            ; NORMAL is $FF; INVERSE and FLASH have bit 7 clear
        sta     FLAGS,x
        bvc     @input
        bcs     @output
        ; The first call after PR#n or IN#n: the card takes both hooks and starts with an
        ; empty screen. The call itself is an output call while the output hook holds
        ; $Cn00.
        lda     MSLOT
        ldx     CSWL
        bne     @in1
        cmp     CSWH
        bne     @in1
        jsr     takeHooks
        jsr     initScreen
        jmp     @print
@in1:   jsr     takeHooks
        jsr     initScreen
        jmp     @read
@input:
        ; PR#0 (or PR# of another card) took the output hook away: the card lets go of
        ; the input hook as well.
        jsr     ownOutput
        beq     @read
        jsr     releaseInput
        pla
        tay
        pla
        tax
        pla
        jmp     KEYIN
@read:
        ; The screen byte under RDKEY's cursor goes back, as KEYIN does it, and before
        ; the card reads its screen holes: at columns 40-47 of rows 16-23 the monitor's
        ; line base plus CH falls on one of them.
        tsx
        lda     $0103,x         ; S: Y, X, the screen byte
        ldy     CH
        sta     (BASL),y
        jsr     readKey
        tsx
        sta     $0103,x         ; returned in A
        ; A Return ends the monitor's input line, which clears the rest of the line on
        ; its own 40-column screen only: the card clears its own, so that the line shows
        ; what BASIC received. A Return for anyone else (GET) leaves the screen alone.
        cmp     #$8D
        bne     restore
        jsr     inputLine
        bne     restore
        jsr     slotN
        jsr     clearToLineEnd
        ; The monitor's clearing starts at CH: from column 0 it stays within its own
        ; line, where a column beyond 39 would reach the screen holes. The return that
        ; the monitor prints next takes the cursor there anyway.
        jsr     slotN
        lda     #$00
        sta     COLUMN,x
        jmp     restore
@output:
        ; IN#0 gave the input hook back to the monitor: the card lets go of the output
        ; hook as well. (Another card's input, after IN#n, leaves the screen to the card.)
        jsr     ownInput
        beq     @print
        lda     KSWL
        cmp     #<KEYIN
        bne     @print
        lda     KSWH
        cmp     #>KEYIN
        bne     @print
        jsr     releaseOutput
        pla
        tay
        pla
        tax
        pla
        jmp     COUT1
@print:
        tsx
        lda     $0103,x
        jsr     printChar
; The cursor goes back to the monitor, with its line base.
restore:
        jsr     slotN
        lda     COLUMN,x
        sta     CH
        lda     ROW,x
        sta     CV
        jsr     VTAB
        pla
        tay
        pla
        tax
        pla
        rts

; Z set when the key is read for the monitor's input line (GETLN): its call of RDCHAR
; stands right above RDCHAR's call of RDKEY.
inputLine:
        tsx
@scan:  jsr     findRdchar
        bne     @done
        cpx     #$FC            ; four bytes from $0101,X must stay within the stack
        bcs     @none
        lda     $0103,x
        cmp     #<(GETLNRDCHAR + 2)
        bne     @next
        lda     $0104,x
        cmp     #>(GETLNRDCHAR + 2)
        beq     @done
@next:  inx
        bne     @scan           ; always
@none:  lda     #$01            ; Z clear
@done:  rts

; Z set when the key is read for the monitor's RDCHAR.
rdcharReads:
        tsx
; Z set when RDCHAR's call of RDKEY is on the stack from $0101,X up, with DOS's or another
; intercept's calls between it and the card; X then points at it.
findRdchar:
@scan:  cpx     #$FE            ; two bytes from $0101,X must stay within the stack
        bcs     @none
        lda     $0101,x
        cmp     #<(RDCHAR + 2)
        bne     @next
        lda     $0102,x
        cmp     #>(RDCHAR + 2)
        beq     @done
@next:  inx
        bne     @scan           ; always
@none:  lda     #$01            ; Z clear
@done:  rts

; Z set when the output hook is the card's.
ownOutput:
        lda     CSWL
        cmp     #<(output - start)
        bne     @done
        lda     CSWH
        cmp     MSLOT
@done:  rts

; Z set when the input hook is the card's.
ownInput:
        lda     KSWL
        cmp     #$05
        bne     @done
        lda     KSWH
        cmp     MSLOT
@done:  rts

takeHooks:
        lda     MSLOT
        sta     CSWH
        sta     KSWH
        lda     #<(output - start)
        sta     CSWL
        lda     #$05
        sta     KSWL
        rts

; The input hook or the output hook back to the monitor, the 40-column screen shown, and
; its line base set for CV (CH may stand beyond column 39: the monitor wraps it). A hook
; that another card holds stays with it.
releaseInput:
        lda     #<KEYIN
        sta     KSWL
        lda     #>KEYIN
        sta     KSWH
        jmp     show40
releaseOutput:
        lda     #<COUT1
        sta     CSWL
        lda     #>COUT1
        sta     CSWH
show40:
        bit     AN0OFF
        jmp     VTAB

; X = n, for the screen holes; A, V and C stay.
slotN:
        pha
        lda     MSLOT
        and     #$07
        tax
        pla
        rts

; X = $n0.
slotX:
        lda     MSLOT
        asl
        asl
        asl
        asl
        tax
        rts

; Y = $n0.
slotY:
        lda     MSLOT
        asl
        asl
        asl
        asl
        tay
        rts

; The CRT controller's register X gets A; X stays.
setRegister:
        pha
        jsr     slotY
        txa
        sta     INDEX,y
        pla
        sta     REGISTER,y
        rts

; BASIC's right arrow: A = the video RAM byte at (PTR),Y, through the slot ROM's vget.
vgetA:
        lda     MSLOT
        pha
        lda     #<(vget - start - 1)
        pha
        jmp     slotX           ; whose RTS goes into vget

; Y cells (0: 256) from the one at the offset in CELLLO and CELLHI become A, upwards and
; round the end of the video RAM: the slot ROM's vfill with the block for the first
; cell's page. X = n; X = $n0 on return.
fill:
        sta     BYTE,x
        lda     MSLOT
        asl
        asl
        asl
        asl
        pha                     ; $n0, for vdone
        lda     MSLOT
        pha
        lda     CELLHI,x        ; the page, 0-7
        asl
        asl
        asl
        adc     CELLHI,x        ; times BLOCK (carry clear throughout)
        adc     #<(page0 - start - 1)
        pha
        lda     BYTE,x
        pha
        tya
        pha                     ; the count
        lda     MSLOT
        pha
        lda     #<(vfill - start - 1)
        pha
        lda     CELLLO,x
        tay
        jmp     slotX           ; whose RTS goes into vfill

; The offset of row A's first cell, (start + 80 row) mod 2048, in CELLLO and CELLHI.
; X = n.
rowOffset:
        sta     CELLLO,x
        asl
        asl
        adc     CELLLO,x        ; 5 row (at most 115: carry clear)
        sta     CELLLO,x
        lda     #$00
        sta     CELLHI,x
        lda     CELLLO,x
        ldy     #$04
@times16:
        asl
        rol     CELLHI,x
        dey
        bne     @times16
        clc
        adc     STARTLO,x
        sta     CELLLO,x
        lda     CELLHI,x
        adc     STARTHI,x
        and     #$07
        sta     CELLHI,x
        rts

; The offset of the cursor's cell in CELLLO and CELLHI. X = n.
cursorOffset:
        jsr     clampCursor
        lda     ROW,x
        jsr     rowOffset
        lda     CELLLO,x
        clc
        adc     COLUMN,x
        sta     CELLLO,x
        lda     CELLHI,x
        adc     #$00
        and     #$07
        sta     CELLHI,x
        rts

; Column 0-79 and row 0-23, whatever a program left in CH and CV. X = n.
clampCursor:
        lda     COLUMN,x
        cmp     #COLUMNS
        bcc     @row
        lda     #COLUMNS - 1
        sta     COLUMN,x
@row:   lda     ROW,x
        cmp     #ROWS
        bcc     @done
        lda     #ROWS - 1
        sta     ROW,x
@done:  rts

; The cursor registers follow the cursor.
showCursor:
        jsr     slotN
        jsr     cursorOffset
        lda     CELLHI,x
        pha
        lda     CELLLO,x
        ldx     #15
        jsr     setRegister
        pla
        ldx     #14
        jmp     setRegister

; The display start registers follow the screen holes (R13 first: R12 commits both).
showStart:
        jsr     slotN
        lda     STARTHI,x
        pha
        lda     STARTLO,x
        ldx     #13
        jsr     setRegister
        pla
        ldx     #12
        jmp     setRegister

; Row A blank.
clearRow:
        jsr     slotN
        jsr     rowOffset
        lda     #BLANK
        ldy     #COLUMNS
        jmp     fill

; The whole video RAM blank, page by page, the display start 0, the cursor home.
clearScreen:
        jsr     slotN
        lda     #$00
        sta     STARTLO,x
        sta     STARTHI,x
        sta     CELLLO,x
        sta     CELLHI,x
@page:  lda     #BLANK
        ldy     #$00            ; 256 cells
        jsr     fill
        jsr     slotN
        inc     CELLHI,x
        lda     CELLHI,x
        cmp     #$08
        bne     @page
        jsr     showStart
home:
        jsr     slotN
        lda     #$00
        sta     COLUMN,x
        sta     ROW,x
        rts

; The controller's registers, the 80-column screen shown and cleared.
initScreen:
        ldx     #$0F
@reg:   lda     crtcTable,x
        jsr     setRegister
        dex
        bpl     @reg
        bit     AN0ON
        jsr     clearScreen
        jmp     showCursor

; A 6845 set for 24 rows of 80 characters: R0-R15.
crtcTable:
        .byte   $7B, $50, $5E, $29, $1B, $08, $18, $19, $00, $08, $68, $08, $00, $00, $00, $00

; One line down; at the bottom the screen scrolls up one row.
lineFeed:
        jsr     slotN
        lda     ROW,x
        cmp     #ROWS - 1
        bcs     @scroll
        inc     ROW,x
        rts
@scroll:
        lda     #ROWS - 1
        sta     ROW,x
        lda     STARTLO,x
        clc
        adc     #COLUMNS
        sta     STARTLO,x
        lda     STARTHI,x
        adc     #$00
        and     #$07
        sta     STARTHI,x
        jsr     showStart
        lda     #ROWS - 1
        jmp     clearRow

; A character for the screen (bit 7 as BASIC sends it or not).
printChar:
        and     #$7F
        cmp     #$20
        bcs     @visible
        cmp     #$0D
        beq     @return
        cmp     #$0A
        beq     @lineFeed
        cmp     #$08
        beq     @backspace
        cmp     #$07
        beq     bell
        cmp     #$0C
        beq     @clear
        cmp     #$19
        beq     @home
        rts
@return:
        jsr     slotN
        lda     #$00
        sta     COLUMN,x
@lineFeed:
        jsr     lineFeed
        jmp     showCursor
@backspace:
        jsr     slotN
        jsr     clampCursor
        lda     COLUMN,x
        beq     @up
        dec     COLUMN,x
        jmp     showCursor
@up:    lda     ROW,x
        beq     @done
        dec     ROW,x
        lda     #COLUMNS - 1
        sta     COLUMN,x
        jmp     showCursor
@clear: jsr     clearScreen
        jmp     showCursor
@home:  jsr     home
        jmp     showCursor
@done:  rts
@visible:
        jsr     slotN
        ldy     FLAGS,x
        bpl     @store
        ora     #$80            ; INVERSE (and FLASH)
@store: pha
        jsr     cursorOffset
        pla
        ldy     #$01
        jsr     fill
; The cursor one cell on; after the last column, to the start of the next line.
advance:
        jsr     slotN
        inc     COLUMN,x
        lda     COLUMN,x
        cmp     #COLUMNS
        bcc     @cursor
        lda     #$00
        sta     COLUMN,x
        jsr     lineFeed
@cursor:
        jmp     showCursor

; The bell: about 0.1 s of a 1 kHz tone on the speaker, as the monitor's bell sounds.
bell:
        ldy     #200            ; half periods
@half:  ldx     #99             ; 5 cycles a pass: half a millisecond
@wait:  dex
        bne     @wait
        bit     SPKR
        dey
        bne     @half
        rts

; A key, with the cursor showing where it will go. The right arrow (Ctrl-U) gives the
; character under the cursor, as the monitor's input line expects of the screen. The
; monitor's RDCHAR would do its escape editing on its own 40-column page, and beyond
; column 39 in the screen holes: the card does it on its own screen instead, and RDCHAR
; gets the first key that follows it.
readKey:
        jsr     waitKey
        cmp     #$9B
        bne     @arrow
        jsr     rdcharReads
        bne     @escape
        jsr     escape
        jmp     readKey
@escape:
        lda     #$9B
        rts
@arrow: cmp     #$95
        bne     @done
        jsr     slotN
        jsr     cursorOffset
        lda     CELLLO,x
        sta     PTR
        lda     CELLHI,x
        ora     #>VIDEO
        sta     PTR+1
        ldy     #$00
        jsr     vgetA
        ora     #$80
@done:  rts

; A key as it comes from the keyboard, with the cursor showing.
waitKey:
        jsr     showCursor
@wait:  inc     RNDL
        bne     @poll
        inc     RNDH
@poll:  lda     KBD
        bpl     @wait
        bit     KBDSTRB
        rts

; The monitor's escape codes after ESC, as its ESC1 and ESCNEW take them on their window,
; here the card's 80 columns and 24 rows: @ clears the screen and homes the cursor; A, B,
; C and D move it right, left, down and up (as a character, a backspace, a line feed and
; the monitor's UP move it); E and F clear to the end of the line and of the screen, the
; cursor staying. I, J, K and M move it up, left, right and down and take the next key as
; an escape code too, where the monitor running has them. Any other key ends the escape
; and is dropped, as the monitor drops it.
escape:
        jsr     waitKey
        ldy     #escapeActionsLo - escapeCodes - 1
@find:  cmp     escapeCodes,y
        beq     @found
        dey
        bpl     @find
        rts
@found: cpy     #ESCAPEMOVES
        bcc     @act
        jsr     escapeMoves
        bne     @done
@act:   tya
        pha                     ; the code, for after its action
        lda     #>(@acted - 1)
        pha
        lda     #<(@acted - 1)
        pha
        lda     escapeActionsHi,y
        pha
        lda     escapeActionsLo,y
        pha
        jmp     slotN           ; X = n, and the RTS goes into the action
@acted: pla
        cmp     #ESCAPEMOVES
        bcs     escape
@done:  rts

; Z set when the monitor running takes I, J, K and M: the autostart monitor's RDCHAR hands
; the escape code to ESCNEW, which has them; the Apple II's first monitor hands it to ESC1,
; which has @ to F only.
escapeMoves:
        lda     RDCHARESC
        cmp     #<ESCNEW
        bne     @done
        lda     RDCHARESC + 1
        cmp     #>ESCNEW
@done:  rts

; The escape codes (as the keyboard gives them, bit 7 set) and their actions, with X = n;
; from ESCAPEMOVES on, those that keep the escape going.
escapeCodes:
        .byte   '@' | $80, 'A' | $80, 'B' | $80, 'C' | $80, 'D' | $80, 'E' | $80, 'F' | $80
        .byte   'I' | $80, 'J' | $80, 'K' | $80, 'M' | $80
ESCAPEMOVES = 7
escapeActionsLo:
        .lobytes clearScreen - 1, cursorRight - 1, cursorLeft - 1, lineFeed - 1, cursorUp - 1
        .lobytes clearToLineEnd - 1, clearToScreenEnd - 1
        .lobytes cursorUp - 1, cursorLeft - 1, cursorRight - 1, lineFeed - 1
escapeActionsHi:
        .hibytes clearScreen - 1, cursorRight - 1, cursorLeft - 1, lineFeed - 1, cursorUp - 1
        .hibytes clearToLineEnd - 1, clearToScreenEnd - 1
        .hibytes cursorUp - 1, cursorLeft - 1, cursorRight - 1, lineFeed - 1

        .assert escapeActionsHi - escapeActionsLo = escapeActionsLo - escapeCodes, error, "a lost action"

pascalInit:
        jsr     slotN
        lda     #$00
        sta     FLAGS,x         ; normal video
        jsr     initScreen
        ldx     #$00
        rts

; A key as it was typed: Pascal's editor takes the right arrow for itself.
pascalRead:
        jsr     showCursor
@wait:  lda     KBD
        bpl     @wait
        bit     KBDSTRB
        and     #$7F
        ldx     #$00
        rts

; Pascal's console codes come first; the rest are printChar's. GOTOXY's column and row
; arrive in WRITE calls of their own, so the FLAGS hole notes which one comes next.
pascalWrite:
        and     #$7F
        pha
        jsr     slotN
        lda     FLAGS,x
        and     #WANTCOLUMN
        bne     @column
        lda     FLAGS,x
        and     #WANTROW
        bne     @row
        pla
        ldy     #pascalActionsLo - pascalCodes - 1
@find:  cmp     pascalCodes,y
        beq     @act
        dey
        bpl     @find
        jsr     printChar
        jmp     pascalDone
@act:   lda     #>(pascalDone - 1)  ; the action returns there
        pha
        lda     #<(pascalDone - 1)
        pha
        lda     pascalActionsHi,y
        pha
        lda     pascalActionsLo,y
        pha
        rts
@column:
        pla
        jsr     coordinate
        sta     COLUMN,x
        lda     FLAGS,x
        eor     #WANTCOLUMN | WANTROW
        sta     FLAGS,x
        jmp     pascalDone
@row:
        pla
        jsr     coordinate
        sta     ROW,x
        lda     FLAGS,x
        and     #<~WANTROW
        sta     FLAGS,x
        jsr     showCursor      ; (which keeps the cursor on the screen)
pascalDone:
        ldx     #$00
        rts

; GOTOXY's column or row: A - 32, 0 below that.
coordinate:
        sec
        sbc     #$20
        bcs     @done
        lda     #$00
@done:  rts

; Pascal's screen codes and the actions they call, with X = n.
pascalCodes:
        .byte   $1E, $1D, $0B, $1F, $1C, $0E, $0F, $0D
pascalActionsLo:
        .lobytes gotoXY - 1, clearToLineEnd - 1, clearToScreenEnd - 1, cursorUp - 1
        .lobytes cursorRight - 1, normalVideo - 1, inverseVideo - 1, lineStart - 1
pascalActionsHi:
        .hibytes gotoXY - 1, clearToLineEnd - 1, clearToScreenEnd - 1, cursorUp - 1
        .hibytes cursorRight - 1, normalVideo - 1, inverseVideo - 1, lineStart - 1

        .assert pascalActionsHi - pascalActionsLo = pascalActionsLo - pascalCodes, error, "a lost action"

; Ctrl-^: the next two characters are the column + 32 and the row + 32.
gotoXY:
        lda     FLAGS,x
        ora     #WANTCOLUMN
        sta     FLAGS,x
        rts

; Ctrl-]: blanks from the cursor to the end of its line; the cursor stays.
clearToLineEnd:
        jsr     cursorOffset
        lda     #COLUMNS
        sec
        sbc     COLUMN,x
        tay
        lda     #BLANK
        jmp     fill

; Ctrl-K: blanks from the cursor to the end of the screen; the cursor stays.
clearToScreenEnd:
        jsr     clearToLineEnd
        jsr     slotN
        lda     ROW,x
@row:   clc
        adc     #$01
        cmp     #ROWS
        bcs     @done
        pha
        jsr     clearRow
        pla
        jmp     @row
@done:  rts

; Ctrl-_: one line up; nothing at the top.
cursorUp:
        jsr     clampCursor
        lda     ROW,x
        beq     @done
        dec     ROW,x
        jmp     showCursor
@done:  rts

; One cell back; from the first column to the last of the line above, or of the same
; line at the top (the monitor's BS on its window).
cursorLeft:
        jsr     clampCursor
        lda     COLUMN,x
        beq     @wrap
        dec     COLUMN,x
        jmp     showCursor
@wrap:  lda     #COLUMNS - 1
        sta     COLUMN,x
        jmp     cursorUp

; Ctrl-\: one cell on without storing anything.
cursorRight:
        jsr     clampCursor
        jmp     advance

; Return: the start of the cursor's line; the line feed that follows moves it down.
lineStart:
        lda     #$00
        sta     COLUMN,x
        jmp     showCursor

; Ctrl-N and Ctrl-O: the characters that follow are normal or inverse.
normalVideo:
        lda     FLAGS,x
        and     #$7F
        sta     FLAGS,x
        rts
inverseVideo:
        lda     FLAGS,x
        ora     #$80
        sta     FLAGS,x
        rts

; A = 0 asks whether a character can go out (always), A = 1 whether a key waits (carry
; set: yes). Any other request is error 3.
pascalStatus:
        ldx     #$00
        cmp     #$01
        beq     @key
        bcs     @bad
        sec
        rts
@key:   lda     KBD
        asl                     ; bit 7 into carry
        rts
@bad:   ldx     #$03
        rts
