; Quenby's own ProDOS boot loader: the two boot blocks of a host folder mounted as a
; ProDOS volume (when the folder has no "_BOOT" of its own).
;
; A block device's boot firmware reads blocks 0 and 1 to $0800-$0BFF and, when the first
; byte is $01 and the second is not zero, jumps to $0801 with X = slot x 16 and the
; ProDOS call block in page zero still set up for the boot unit ($43: the unit number).
; This loader then does what ProDOS 8 expects of a boot block (ProDOS 8 Technical
; Reference Manual, appendix B, and Beneath Apple ProDOS, chapter 5): it looks through the
; volume directory (key block 2, chained through the next-block pointers) for the system
; file PRODOS (type $FF), loads it at $2000 and jumps there with X = slot x 16 and $43
; unchanged.
;
; Blocks are read through the device's ProDOS driver entry, $Cn00 + the byte at $CnFF
; (ProDOS 8 Technical Reference Manual, 6.3.1), with the call block in page zero:
;   $42 command (1 = READ)   $43 unit number   $44/$45 buffer   $46/$47 block
; The driver returns with carry set on an error.
;
; Directory entries are 39 bytes, 13 to a block, from byte 4; an entry's first byte holds
; the storage type (high nibble: 1 seedling, 2 sapling, 3 tree) and the name length, the
; name follows, the file type is at +16, the key block at +17/+18. A sapling's index block
; holds the low bytes of its block pointers in bytes 0-255 and the high bytes in 256-511.
; PRODOS is a seedling or a sapling; a tree or a failing read prints a message and stops.

        .setcpu "6502"
        .macpack longbranch     ; jcs, jeq, jne: branches that reach any distance

CMD     = $42
UNIT    = $43
BUFLO   = $44
BUFHI   = $45
BLKLO   = $46
BLKHI   = $47
ENTRY   = $3C           ; pointer to the directory entry being looked at

DIRBUF  = $0C00         ; one directory block
INDEX   = $0E00         ; PRODOS's index block
LOADAT  = $2000
LIMIT   = $BF           ; the file must end below $BF00 (the ProDOS global page)

HOME    = $FC58
COUT    = $FDED

.macro  HIASCII text
        .repeat .strlen(text), i
        .byte   .strat(text, i) | $80
        .endrepeat
.endmacro

        .segment "CODE"

        .byte   $01             ; the firmware's boot-block mark

start:  cld
        stx     slot16
        txa                     ; the driver's page: $C0 + slot
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        ora     #$C0
        sta     driver+2
        sta     entryoff+2
entryoff:
        lda     $C0FF           ; becomes $CnFF: the driver entry's offset
        sta     driver+1

        lda     #2              ; the volume directory's key block
        ldx     #0
nextdir:
        sta     BLKLO
        stx     BLKHI
        lda     #>DIRBUF
        jsr     readblock
        jcs     fail
        lda     #<(DIRBUF + 4)
        sta     ENTRY
        lda     #>(DIRBUF + 4)
        sta     ENTRY+1
        lda     #13
        sta     count

scan:   ldy     #0
        lda     (ENTRY),y
        and     #$F0
        beq     skip            ; an unused entry
        cmp     #$40
        bcs     skip            ; headers, subdirectories and other kinds
        lda     (ENTRY),y
        and     #$0F
        cmp     #6
        bne     skip
        ldy     #16
        lda     (ENTRY),y
        cmp     #$FF
        bne     skip
        ldy     #6
compare:
        lda     (ENTRY),y
        cmp     name-1,y
        bne     skip
        dey
        bne     compare
        beq     found

skip:   clc
        lda     ENTRY
        adc     #39
        sta     ENTRY
        bcc     :+
        inc     ENTRY+1
:       dec     count
        bne     scan
        lda     DIRBUF+2        ; the next directory block, 0 after the last
        ora     DIRBUF+3
        jeq     fail
        lda     DIRBUF+2
        ldx     DIRBUF+3
        jmp     nextdir

found:  ldy     #17
        lda     (ENTRY),y
        sta     BLKLO
        iny
        lda     (ENTRY),y
        sta     BLKHI
        ldy     #0
        lda     (ENTRY),y
        and     #$F0
        cmp     #$10
        beq     seedling
        cmp     #$20
        jne     fail

        lda     #>INDEX         ; a sapling: its index block, then each data block
        jsr     readblock
        jcs     fail
        lda     #>LOADAT
        sta     dest
        lda     #0
        sta     index
load:   ldx     index
        lda     INDEX,x
        sta     BLKLO
        lda     INDEX+256,x
        sta     BLKHI
        ora     BLKLO
        beq     start2          ; the first null pointer ends the file
        lda     dest
        cmp     #LIMIT
        jcs     fail
        jsr     readblock
        jcs     fail
        inc     dest
        inc     dest
        inc     index
        bne     load
        beq     start2

seedling:
        lda     #>LOADAT
        jsr     readblock
        jcs     fail

start2: ldx     slot16
        jmp     LOADAT

; Reads block BLKHI/BLKLO into the page in A (and the next one) through the driver,
; whose RTS returns to our caller.
readblock:
        sta     BUFHI
        lda     #0
        sta     BUFLO
        lda     #1
        sta     CMD
driver: jmp     $0000           ; becomes the driver entry

fail:   jsr     HOME
        ldy     #0
:       lda     message,y
        beq     hang
        jsr     COUT
        iny
        bne     :-
hang:   jmp     hang

name:   .byte   "PRODOS"
message:
        HIASCII "UNABLE TO LOAD PRODOS"
        .byte   0

slot16: .res    1
count:  .res    1
dest:   .res    1
index:  .res    1
