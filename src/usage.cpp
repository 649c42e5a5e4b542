/*
 * Recognises a request for help and answers it with one fixed text on standard output. The two
 * functions share no state: the caller tests the argument with IsHelpOption and then calls
 * ShowUsage, whose result serves as the exit code.
 */
#include "usage.h"

#include <cstdio>
#include <string>

#include "own_text.h"

// The comparison is by whole content and case, so -h matches, while -H, --help=x and an empty
// argument do not.
bool IsHelpOption(std::string_view argument) {
#ifdef _WIN32
  // Built in on Windows only, since elsewhere /? can be an ordinary path.
  if (argument == "/?") return true;  // the Windows way of asking
#endif
  return argument == "--help" || argument == "-h";
}

int ShowUsage() {
  // One string holds the Hungarian text and then the English one, so a change to an option or an
  // exit code has to be made in both halves. The compiler joins the pieces as they stand: each
  // needs its own \n, and a backslash is written twice to print once. Continuation lines are
  // indented by 16 spaces to stand under the descriptions.
  const std::string text = OwnText(
      "Használat / Usage:\n"
      "  tarnwick SCRIPT TARGETDIR SOURCESUBDIR\n"
      "  tarnwick --check SCRIPT TARGETDIR SOURCESUBDIR\n"
      "  tarnwick --uninstall SCRIPT TARGETDIR SOURCESUBDIR\n"
      "  tarnwick --check --uninstall SCRIPT TARGETDIR SOURCESUBDIR\n"
      "  tarnwick --version\n"
      "  tarnwick --help\n"
      "\n"
      "Telepíti a fordítást: a SCRIPT sorai szerint a játék csomagjaiba írja a\n"
      "lefordított fájlokat, és naplót ír (TARGETDIR + Quillmarsh.log).\n"
      "  SCRIPT        a telepítő script fájlneve a forrásmappában\n"
      "  TARGETDIR     a játék mappája, a záró elválasztójellel (C:\\Games\\Game\\)\n"
      "  SOURCESUBDIR  a fordítás almappája a játék mappájában, a záró\n"
      "                elválasztójellel (Hun\\), vagy üres\n"
      "  --check       kipróbálja a scriptet: kiírja, mit tenne a telepítés, és\n"
      "                semmit nem ír\n"
      "  --uninstall   eltávolítja a fordítást: a script csomagsorai (!név) által\n"
      "                megnevezett csomagokat visszaállítja az első telepítés\n"
      "                előtti állapotukba; --check-kel együtt csak kiírja, mit tenne\n"
      "  --version     kiírja a program és a DLL verzióját\n"
      "  --help, -h    ez a leírás\n"
      "Kilépési kód: 0 hiba nélkül, 2 ha a naplóban HIBA van, 1 ha a futás leállt.\n"
      "\n"
      "Installs a translation: puts the translated files into the game's packages\n"
      "as the lines of SCRIPT say, and writes a log (TARGETDIR + Quillmarsh.log).\n"
      "  SCRIPT        the install script's file name, in the source folder\n"
      "  TARGETDIR     the game's folder, with its trailing separator (C:\\Games\\Game\\)\n"
      "  SOURCESUBDIR  the translation's sub-folder of the game's folder, with its\n"
      "                trailing separator (Hun\\), or empty\n"
      "  --check       tries the script: prints what the install would do, and\n"
      "                writes nothing\n"
      "  --uninstall   removes the translation: gives back each package that the\n"
      "                script's package lines (!name) name, as it was before the\n"
      "                first install; with --check, prints what it would do\n"
      "  --version     prints the versions of the program and its library\n"
      "  --help, -h    this text\n"
      "Exit code: 0 without errors, 2 when the log holds HIBA entries, 1 when the\n"
      "run stopped.\n");
  // fputs adds no line end of its own, and it takes the text as it is, so a percent sign added to
  // it would need no escaping.
  std::fputs(text.c_str(), stdout);
  // Pushes the text out of the stdio buffer before the caller goes on to end the program.
  std::fflush(stdout);
  return 0;
}
