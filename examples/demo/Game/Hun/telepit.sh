#!/bin/sh
# Installs the translation of this folder into the game. This folder (the
# one holding telepit.txt, tarnwick and libDelZip179.so) is the source
# sub-folder; the folder above it is the game's.
#
#     sh telepit.sh      (or a double-click on telepit.desktop)
#
# (run through sh: a pack zipped on Windows loses the run bits on the way)
# eltavolit.sh runs it with --uninstall, which asks first (i/n: any other
# answer, or none, leaves everything as it is), ellenoriz.sh with --check,
# which changes nothing and repeats the check's verdict last. When the
# program ends it says what happened and, in a terminal, waits for a key, so
# that a window a file manager opened for it stays until read.
here=$(cd "$(dirname "$0")" && pwd) || exit 1
game=$(dirname "$here")
sub=$(basename "$here")
[ "$game" = / ] && game=
log="$game/Quillmarsh.log"

wait_key() {
  [ -t 0 ] || return 0
  saved=$(stty -g 2>/dev/null)
  stty -icanon -echo min 1 2>/dev/null
  printf '%s' 'A bezáráshoz nyomj meg egy billentyűt... '
  dd bs=1 count=1 >/dev/null 2>&1
  [ -n "$saved" ] && stty "$saved" 2>/dev/null
  echo
}

tarnwick() {
  [ -x "$here/tarnwick" ] || chmod u+x "$here/tarnwick" || return 1
  "$here/tarnwick" "$@" telepit.txt "$game/" "$sub/"
}

case ${1:-} in
  --uninstall)
    printf '%s' 'Biztosan eltávolítod a magyarítást? A játék csomagjai visszakapják a telepítés előtti állapotukat. (i/n) '
    answer=
    read -r answer
    case $answer in
      i|I|igen|Igen|IGEN) ;;
      *) echo 'Az eltávolítás elmaradt, semmi sem változott.'
         wait_key
         exit 1 ;;
    esac
    tarnwick --uninstall
    code=$?
    echo
    case $code in
      0) echo 'A magyarítás eltávolítása befejeződött: a csomagok visszakapták a telepítés előtti állapotukat.' ;;
      2) echo 'A magyarítás eltávolítása befejeződött, de néhány csomagot nem sikerült visszaállítani. A hibákat a napló „HIBA” kezdetű sorai sorolják fel:'
         echo "$log" ;;
      *) echo "Az eltávolítás hiba miatt félbemaradt (kilépési kód: $code)."
         echo "Az okot a hibaüzenet írja le; a napló: $log" ;;
    esac ;;
  --check)
    report=$(tarnwick --check)
    code=$?
    printf '%s\n\n' "$report"
    verdict=$(printf '%s\n' "$report" | sed -n 's/^translation: //p')
    if [ -n "$verdict" ]; then
      echo 'Az ellenőrzés kész, semmi sem változott.'
      echo "Eredmény: $verdict"
      [ "$code" = 2 ] && echo 'A telepítés sem menne végig hiba nélkül: a fenti jelentés „HIBA” sorai mutatják, mi nem sikerülne.'
    elif [ "$code" = 1 ]; then
      echo 'Az ellenőrzés leállt: a telepítés is itt állna meg. Az okot a fenti jelentés „why:” sora írja le.'
    else
      echo 'Az ellenőrzés kész, semmi sem változott: a szkript egyetlen telepíthető fájlt sem talált.'
    fi ;;
  *)
    tarnwick
    code=$?
    echo
    case $code in
      0) echo 'A magyarítás telepítése befejeződött.' ;;
      2) echo 'A magyarítás telepítése befejeződött, de néhány tételt nem sikerült telepíteni. A hibákat a napló „HIBA” kezdetű sorai sorolják fel:'
         echo "$log" ;;
      *) echo "A telepítés hiba miatt félbemaradt (kilépési kód: $code), a magyarítás nincs teljesen telepítve."
         echo "Az okot a hibaüzenet írja le; a napló: $log" ;;
    esac ;;
esac
wait_key
exit $code
