#!/usr/bin/env bash
# Draws the devices drawer's pictures as SVG and renders each to PNG with rsvg-convert:
# the 5.25-inch and hard-disk drives (drive 1 or 2, lid closed or open, light off or on,
# with the pressed "Eject" and drop-target "Insert" variants), the printers (on line, off
# line, the dark blink phase, each also with the clipboard mark "CM"), the cassette recorder,
# the 32 x 32 media buttons and the two marks drawn over drive buttons.
# Usage: MakeDevicePictures.sh <rsvg-convert> <output folder>
set -euo pipefail
rsvg=$1
out=$2
mkdir -p "$out/svg"

# render <name> <width> <height> <svg body>
render() {
  local svg="$out/svg/$1.svg"
  printf '<svg xmlns="http://www.w3.org/2000/svg" width="%s" height="%s" viewBox="0 0 %s %s">\n%s\n</svg>\n' \
    "$2" "$3" "$2" "$3" "$4" > "$svg"
  "$rsvg" -w "$2" -h "$3" -o "$out/$1.png" "$svg"
}

eject_mark='<g transform="translate(80,22)" fill="#ffffff" stroke="#202020" stroke-width="1.2">
  <path d="M0,12 L10,0 L20,12 Z"/><rect x="0" y="15" width="20" height="4"/></g>'
insert_mark='<g transform="translate(46,2)" fill="#2e9e3e" stroke="#0d4d17" stroke-width="1.2">
  <path d="M6,0 H14 V10 H20 L10,20 L0,10 H6 Z"/></g>'
drive_number() { printf '<text x="100" y="58" font-family="DejaVu Sans" font-weight="bold" font-size="11" fill="#5a4a32" text-anchor="middle">%s</text>' "$1"; }

# The 5.25-inch drive: a beige case, the slot with its lever (down across the slot when the
# lid is closed), the "in use" light below it.
floppy() { # number closed lit extra
  local lever slot light
  if [ "$2" = 1 ]; then
    slot='<rect x="16" y="22" width="78" height="9" rx="2" fill="#3a3128"/><rect x="19" y="24" width="72" height="5" fill="#1a1612"/>'
    lever='<rect x="50" y="14" width="9" height="26" rx="3" fill="#d9ccb0" stroke="#6b5d43" stroke-width="1.2"/>'
  else
    slot='<rect x="16" y="22" width="78" height="9" rx="2" fill="#3a3128"/><rect x="19" y="24" width="72" height="5" fill="#000000"/>'
    lever='<rect x="58" y="12" width="26" height="9" rx="3" fill="#d9ccb0" stroke="#6b5d43" stroke-width="1.2"/>'
  fi
  if [ "$3" = 1 ]; then
    light='<circle cx="20" cy="50" r="5" fill="#ff2a1a" stroke="#7a1008"/><circle cx="20" cy="50" r="8" fill="#ff2a1a" opacity="0.3"/>'
  else
    light='<circle cx="20" cy="50" r="5" fill="#6a1a14" stroke="#3a0a06"/>'
  fi
  printf '%s' "<rect x=\"2\" y=\"3\" width=\"106\" height=\"59\" rx=\"5\" fill=\"#e8dcc0\" stroke=\"#8a7a5a\" stroke-width=\"2\"/>
<rect x=\"6\" y=\"7\" width=\"98\" height=\"51\" rx=\"3\" fill=\"none\" stroke=\"#c9b994\" stroke-width=\"1\"/>
$slot $lever $light
<text x=\"32\" y=\"54\" font-family=\"DejaVu Sans\" font-size=\"8\" fill=\"#6b5d43\">IN USE</text>
$(drive_number "$1") $4"
}

# The hard disk: a dark case, the removable pack's bay (filled when a volume is in), the
# green access light.
harddisk() { # number closed lit extra
  local bay light
  if [ "$2" = 1 ]; then
    bay='<rect x="14" y="12" width="82" height="24" rx="3" fill="#30343c"/><rect x="18" y="15" width="74" height="18" rx="2" fill="#8a94a6" stroke="#2a2e36"/>
<rect x="48" y="19" width="14" height="10" rx="2" fill="#596273"/>'
  else
    bay='<rect x="14" y="12" width="82" height="24" rx="3" fill="#0e1014" stroke="#30343c"/>'
  fi
  if [ "$3" = 1 ]; then
    light='<rect x="14" y="46" width="12" height="6" rx="2" fill="#3dff5a" stroke="#146b22"/><rect x="11" y="43" width="18" height="12" rx="4" fill="#3dff5a" opacity="0.3"/>'
  else
    light='<rect x="14" y="46" width="12" height="6" rx="2" fill="#1d4a25" stroke="#0c2611"/>'
  fi
  printf '%s' "<rect x=\"2\" y=\"3\" width=\"106\" height=\"59\" rx=\"5\" fill=\"#5b606b\" stroke=\"#2a2d33\" stroke-width=\"2\"/>
<rect x=\"6\" y=\"7\" width=\"98\" height=\"51\" rx=\"3\" fill=\"none\" stroke=\"#767c88\" stroke-width=\"1\"/>
$bay $light
<text x=\"32\" y=\"53\" font-family=\"DejaVu Sans\" font-size=\"8\" fill=\"#d8dce4\">HARD DISK</text>
<text x=\"100\" y=\"58\" font-family=\"DejaVu Sans\" font-weight=\"bold\" font-size=\"11\" fill=\"#d8dce4\" text-anchor=\"middle\">$1</text> $4"
}

for number in 1 2; do
  for closed in 1 0; do
    for lit in 0 1; do
      lid=$([ "$closed" = 1 ] && echo Closed || echo Open)
      light=$([ "$lit" = 1 ] && echo On || echo Off)
      render "Drive$number$lid$light" 110 65 "$(floppy $number $closed $lit '')"
      if [ "$closed" = 1 ]; then
        render "Drive$number$lid${light}Eject" 110 65 "$(floppy $number $closed $lit "$eject_mark")"
      else
        render "Drive$number$lid${light}Insert" 110 65 "$(floppy $number $closed $lit "$insert_mark")"
      fi
      # The hard disk's light shows only with a volume in.
      if [ "$closed" = 1 ] || [ "$lit" = 0 ]; then
        render "HD$number$lid$light" 110 65 "$(harddisk $number $closed $lit '')"
      fi
    done
    if [ "$closed" = 1 ]; then
      render "HD${number}ClosedOffEject" 110 65 "$(harddisk $number 1 0 "$eject_mark")"
    else
      render "HD${number}OpenOffInsert" 110 65 "$(harddisk $number 0 0 "$insert_mark")"
    fi
  done
done
render NonExistent 110 65 ''

# Printers. generic: a small tractor-feed printer; IWII: the wider ImageWriter II shape.
clipboard_mark='<g transform="translate(84,6)"><rect x="0" y="2" width="16" height="20" rx="2" fill="#c58b3e" stroke="#6a4517"/>
<rect x="3" y="6" width="10" height="13" fill="#ffffff"/><rect x="5" y="0" width="6" height="5" rx="1" fill="#9aa0a8" stroke="#555"/></g>'
printer() { # kind(generic|iwii) state(online|offline|dark) clipboard(0|1)
  local led paper body
  case $2 in
    online) led='<circle cx="22" cy="50" r="4" fill="#3dff5a" stroke="#146b22"/>' ;;
    dark) led='<circle cx="22" cy="50" r="4" fill="#1d4a25" stroke="#0c2611"/>' ;;
    offline) led='<circle cx="22" cy="50" r="4" fill="#ff8c1a" stroke="#7a3d08"/>' ;;
  esac
  if [ "$2" = offline ]; then paper='#d6d6d6'; else paper='#ffffff'; fi
  if [ "$1" = iwii ]; then
    body="<rect x=\"4\" y=\"24\" width=\"102\" height=\"36\" rx=\"6\" fill=\"#e9e6dc\" stroke=\"#7d786a\" stroke-width=\"2\"/>
<rect x=\"0\" y=\"30\" width=\"6\" height=\"10\" rx=\"2\" fill=\"#7d786a\"/>
<rect x=\"12\" y=\"28\" width=\"86\" height=\"8\" rx=\"3\" fill=\"#3c3a36\"/>
<text x=\"60\" y=\"53\" font-family=\"DejaVu Sans\" font-size=\"7\" fill=\"#5c584c\" text-anchor=\"middle\">ImageWriter II</text>"
  else
    body="<rect x=\"8\" y=\"26\" width=\"94\" height=\"34\" rx=\"4\" fill=\"#d7d2c4\" stroke=\"#6d6858\" stroke-width=\"2\"/>
<rect x=\"16\" y=\"30\" width=\"78\" height=\"7\" rx=\"2\" fill=\"#3c3a36\"/>"
  fi
  local lines="<path d=\"M30,10 H80 M30,15 H72 M30,20 H77\" stroke=\"#8a8a8a\" stroke-width=\"1.2\"/>"
  printf '%s' "<rect x=\"24\" y=\"3\" width=\"62\" height=\"30\" fill=\"$paper\" stroke=\"#9a9a9a\"/>
$lines $body $led $([ "$3" = 1 ] && printf '%s' "$clipboard_mark")"
}
for clip in 0 1; do
  suffix=$([ "$clip" = 1 ] && echo CM || true)
  render "PrinterOnline$suffix" 110 65 "$(printer generic online $clip)"
  render "PrinterOffline$suffix" 110 65 "$(printer generic offline $clip)"
  render "PrinterOff$suffix" 110 65 "$(printer generic dark $clip)"
  render "IWIIPrinterOnline$suffix" 110 65 "$(printer iwii online $clip)"
  render "IWIIPrinterOffline$suffix" 110 65 "$(printer iwii offline $clip)"
done

# The cassette recorder, 109 wide like its button.
cassette='<rect x="24" y="10" width="60" height="30" rx="3" fill="#2b2b2b" stroke="#111"/>
<rect x="30" y="14" width="48" height="12" rx="2" fill="#f0e6c8"/>
<circle cx="40" cy="31" r="5" fill="#ddd" stroke="#555"/><circle cx="68" cy="31" r="5" fill="#ddd" stroke="#555"/>'
recorder() { # tape(0|1) extra
  printf '%s' "<rect x=\"2\" y=\"3\" width=\"105\" height=\"59\" rx=\"6\" fill=\"#3f4650\" stroke=\"#1e2228\" stroke-width=\"2\"/>
<rect x=\"20\" y=\"7\" width=\"68\" height=\"36\" rx=\"3\" fill=\"#14171b\" stroke=\"#6a727e\"/>
$([ "$1" = 1 ] && printf '%s' "$cassette")
<g fill=\"#9aa3b0\" stroke=\"#1e2228\"><rect x=\"12\" y=\"48\" width=\"16\" height=\"9\" rx=\"1\"/><rect x=\"31\" y=\"48\" width=\"16\" height=\"9\" rx=\"1\"/>
<rect x=\"50\" y=\"48\" width=\"16\" height=\"9\" rx=\"1\"/><rect x=\"69\" y=\"48\" width=\"16\" height=\"9\" rx=\"1\"/></g> $2"
}
render TapeEmpty 109 65 "$(recorder 0 '')"
render TapePlay 109 65 "$(recorder 1 '<path d="M90,14 L102,22 L90,30 Z" fill="#3dff5a" stroke="#146b22"/>')"
render TapeRecord 109 65 "$(recorder 1 '<circle cx="96" cy="22" r="7" fill="#ff2a1a" stroke="#7a1008"/>')"
# A recording that stopped short: the record lamp out, a warning in its place.
warning='<path d="M96,13 L104,29 H88 Z" fill="#ffb21a" stroke="#7a4d08" stroke-linejoin="round"/>
<path d="M96,18 V24 M96,26.5 V27.5" stroke="#202020" stroke-width="2"/>'
render TapeStopped 109 65 "$(recorder 1 "$warning")"
render TapeEject 109 65 "$(recorder 1 '<g transform="translate(87,12)" fill="#ffffff" stroke="#202020"><path d="M0,10 L9,0 L18,10 Z"/><rect x="0" y="13" width="18" height="4"/></g>')"
render TapeInsert 109 65 "$(recorder 0 '<g transform="translate(44,2)" fill="#2e9e3e" stroke="#0d4d17"><path d="M6,0 H14 V10 H20 L10,20 L0,10 H6 Z"/></g>')"

# Media buttons, 32 x 32: a box of new media (with a plus) and one existing medium.
plus='<g transform="translate(20,18)"><circle cx="6" cy="6" r="6" fill="#2e9e3e" stroke="#0d4d17"/><path d="M6,2.5 V9.5 M2.5,6 H9.5" stroke="#fff" stroke-width="2"/></g>'
diskette='<rect x="4" y="4" width="24" height="24" rx="2" fill="#26262a" stroke="#000"/><rect x="10" y="4" width="12" height="8" fill="#b8bcc4"/>
<circle cx="16" cy="18" r="4" fill="#555a62" stroke="#000"/><circle cx="16" cy="18" r="1.5" fill="#26262a"/><rect x="6" y="24" width="4" height="3" fill="#b8bcc4"/>'
render Diskette32x32 32 32 "$diskette"
render Diskbox 32 32 '<path d="M3,12 L16,6 L29,12 L29,28 L3,28 Z" fill="#c9a46a" stroke="#6a4d1f"/>
<rect x="7" y="8" width="18" height="12" fill="#26262a" stroke="#000"/><rect x="3" y="16" width="26" height="12" fill="#d8b37a" stroke="#6a4d1f"/>'"$plus"
pack='<ellipse cx="16" cy="9" rx="12" ry="4" fill="#a8b0bc" stroke="#3a3e46"/><rect x="4" y="9" width="24" height="14" fill="#8a94a6"/>
<ellipse cx="16" cy="23" rx="12" ry="4" fill="#8a94a6" stroke="#3a3e46"/><path d="M4,9 V23 M28,9 V23" stroke="#3a3e46"/>'
render RivaDediButton 32 32 "$pack"
render RivadediPack 32 32 "$pack$plus"
tape='<rect x="2" y="7" width="28" height="18" rx="2" fill="#2b2b2b" stroke="#000"/><rect x="6" y="10" width="20" height="6" fill="#f0e6c8"/>
<circle cx="10" cy="20" r="3" fill="#ddd"/><circle cx="22" cy="20" r="3" fill="#ddd"/>'
render CassetteButton 32 32 "$tape"
render Cassettebox 32 32 "$tape$plus"

# Marks drawn over a drive button holding a host folder.
render FolderSymbol 24 18 '<path d="M1,4 H9 L11,1 H22 V17 H1 Z" fill="#e8b64a" stroke="#7a5a14"/><rect x="1" y="6" width="22" height="11" fill="#f2c95e" stroke="#7a5a14"/>'
render SharedProDOSHDSymbol 20 16 '<path d="M1,3 H7 L9,1 H19 V15 H1 Z" fill="#e8b64a" stroke="#7a5a14"/><circle cx="10" cy="10" r="4" fill="#3a78d8" stroke="#13346b"/>'
