// The table of the program's own Hungarian texts (own_text.h), in UTF-8.
// Each entry is one string; {1} to {9} are filled in by OwnText. The tests
// read this file (tests/common/own_texts.py), so keep each entry as
// {Hu::kName, "...", "..."}, its text in one or more string literals.
#include <array>
#include <cstddef>

#include "own_text.h"

namespace {

struct Entry {
  Hu id;
  const char* utf8;
};

constexpr std::array kTexts = {
    Entry{Hu::kInstallFailed,
          "A magyarítás telepítése befejeződött, de {1} tételt nem sikerült telepíteni. "
          "A hibákat a napló „HIBA” kezdetű sorai sorolják fel: {2}"},
    Entry{Hu::kUninstallFailed,
          "A magyarítás eltávolítása befejeződött, de {1} csomagot nem sikerült visszaállítani. "
          "A hibákat a napló „HIBA” kezdetű sorai sorolják fel: {2}"},
    Entry{Hu::kInstallDone, "A magyarítás telepítése sikeres: {1} fájl került {2} csomagba."},
    Entry{Hu::kUninstallDone, "A magyarítás eltávolítása sikeres: {1} csomag állt vissza eredeti állapotába."},
    Entry{Hu::kUninstallDoneUntouched,
          "A magyarítás eltávolítása sikeres: {1} csomag állt vissza eredeti állapotába, {2} csomagban nem volt "
          "mit visszaállítani."},
    Entry{Hu::kInstallHeldOne,
          "A magyarítás telepítése el sem kezdődött, semmi sem változott. Ezt a csomagot a játék vagy egy másik "
          "program nyitva tartja: {1}. Lépj ki a játékból, zárj be minden programot, amely a csomagot használja, "
          "majd indítsd újra a telepítést."},
    Entry{Hu::kInstallHeldMany,
          "A magyarítás telepítése el sem kezdődött, semmi sem változott. Ezeket a csomagokat a játék vagy egy "
          "másik program nyitva tartja: {1}. Lépj ki a játékból, zárj be minden programot, amely ezeket "
          "használja, majd indítsd újra a telepítést."},
    Entry{Hu::kUninstallHeldOne,
          "A magyarítás eltávolítása el sem kezdődött, semmi sem változott. Ezt a csomagot a játék vagy egy "
          "másik program nyitva tartja: {1}. Lépj ki a játékból, zárj be minden programot, amely a csomagot "
          "használja, majd indítsd újra az eltávolítást."},
    Entry{Hu::kUninstallHeldMany,
          "A magyarítás eltávolítása el sem kezdődött, semmi sem változott. Ezeket a csomagokat a játék vagy egy "
          "másik program nyitva tartja: {1}. Lépj ki a játékból, zárj be minden programot, amely ezeket "
          "használja, majd indítsd újra az eltávolítást."},
    Entry{Hu::kInstallWrongFolder,
          "A játék csomagjai nincsenek ebben a mappában: {1}. A magyarítást a játék mappájába kell kicsomagolni, "
          "abba, amelyikben ez a csomag is megvan: {2}. Utána onnan indítsd el újra a telepítést. A napló: {3}"},
    Entry{Hu::kUninstallWrongFolder,
          "A játék csomagjai nincsenek ebben a mappában: {1}. A magyarítás mappájának a játék mappájában a "
          "helye, abban, amelyikben ez a csomag is megvan: {2}. Onnan indítsd el újra az eltávolítást. "
          "A napló: {3}"},

    Entry{Hu::kStopTargetUnseparated,
          "a játék mappáját (TARGETDIR) a végén {2} jel nélkül adták meg („{1}”), ezért a mappa és a fájl neve "
          "egybeolvadt. Helyesen: „{1}{2}”."},
    Entry{Hu::kStopSourceUnseparated,
          "a magyarítás almappáját (SOURCESUBDIR) a végén {2} jel nélkül adták meg („{1}”), ezért a mappa és a "
          "fájl neve egybeolvadt. Helyesen: „{1}{2}”."},
    Entry{Hu::kStopScriptMissing,
          "itt nincs ilyen nevű telepítőszkript. Valószínűleg nem a helyére került a magyarítás: a mappáját a "
          "játék mappájába kell kicsomagolni, és onnan kell indítani a telepítőt."},
    Entry{Hu::kStopScriptFolderMissing,
          "a telepítőszkripthez vezető egyik mappa nem létezik. Valószínűleg nem a helyére került a magyarítás, "
          "vagy rossz a játék mappája (TARGETDIR), illetve a magyarítás almappája (SOURCESUBDIR)."},
    Entry{Hu::kStopScriptIsFolder, "a telepítőszkript helyén egy mappa van: az első paraméter a szkriptfájl neve legyen."},
    Entry{Hu::kStopScriptUnreadable,
          "a telepítőszkript nem olvasható: közönséges fájlnak kell lennie, amelyet ez a felhasználó olvashat."},
    Entry{Hu::kStopScriptOther, "a telepítőszkriptet nem sikerült beolvasni."},
    Entry{Hu::kStopGameFolderMissing, "a játék mappája nem létezik: ellenőrizd a TARGETDIR paramétert."},
    Entry{Hu::kStopLogBusy,
          "erre a játékra éppen fut egy másik telepítés, és az használja a naplót. Várd meg, amíg befejeződik, "
          "aztán próbáld újra."},
    Entry{Hu::kStopLogNotPlain, "a {1} itt link, mappa vagy több néven is elérhető fájl. Töröld, aztán próbáld újra."},
    Entry{Hu::kStopGameFolderLocked,
          "ez a felhasználó nem írhat a játék mappájába ({1}). Ha a játék a Program Files mappában van, indítsd a "
          "telepítőt rendszergazdaként (jobb egérgomb, „Futtatás rendszergazdaként”), vagy telepítsd a játékot "
          "olyan mappába, amelybe írni tudsz."},
    Entry{Hu::kStopDiskFull, "megtelt a lemez. Szabadíts fel helyet, aztán próbáld újra."},
    Entry{Hu::kStopLogOther, "a naplót nem sikerült megírni a játék mappájában."},

    Entry{Hu::kPackageRefused, "A telepítő kihagyja ezt a csomagot, mert {1}: {2}"},
    Entry{Hu::kNameAbsolute, "a neve abszolút elérési út"},
    Entry{Hu::kNameDrive, "a neve meghajtóbetűt tartalmaz"},
    Entry{Hu::kNameClimbs, "a neve kivezet a játék mappájából"},

    Entry{Hu::kPackageReadOnly,
          "A csomag ({1}) írásvédett, ezért a telepítő nem írhat bele. Kapcsold ki az írásvédettségét (Windowson "
          "a fájl Tulajdonságai között az „Írásvédett” jelölést), aztán próbáld újra."},
    Entry{Hu::kPackageInUse,
          "A csomagot ({1}) egy másik program használja, ezért a telepítő nem írhat bele. Lépj ki a játékból és "
          "minden más programból, amely megnyitotta, aztán próbáld újra."},
    Entry{Hu::kPackageUnreachable, "A telepítő nem írhat a csomagba ({1}), mert {2}."},
    Entry{Hu::kReachGuardedLink, "a magyarítás mappájában lévő linken át érhető el"},
    Entry{Hu::kReachLinkToNothing, "olyan link, amely nem vezet fájlhoz"},
    Entry{Hu::kReachWildcard, "a csomag neve nem tartalmazhat * vagy ? jelet"},
    Entry{Hu::kReachOther, "nem érhető el"},

    Entry{Hu::kCheckInstalled, "a magyarítás telepítve van: {1} fájlból {2}"},
    Entry{Hu::kCheckNotInstalled, "a magyarítás nincs telepítve: {1} fájlból {2}"},
    Entry{Hu::kCheckPartly, "a magyarítás csak részben van telepítve: {1} fájlból {2}"},
    Entry{Hu::kCheckChanged,
          "; {1} fájl már nem olyan, amilyennek a magyarítás hozza (például egy játékfrissítés felülírta), "
          "újratelepítéssel pótolható"},
    Entry{Hu::kCheckUnjudged, "; {1} hibás tétel (HIBA) fájljait nem lehetett ellenőrizni"},

    Entry{Hu::kUsage,
          "Használat / Usage:\n"
          "  tarnwick SCRIPT TARGETDIR SOURCESUBDIR\n"
          "  tarnwick --check SCRIPT TARGETDIR SOURCESUBDIR\n"
          "  tarnwick --uninstall SCRIPT TARGETDIR SOURCESUBDIR\n"
          "  tarnwick --check --uninstall SCRIPT TARGETDIR SOURCESUBDIR\n"
          "  tarnwick --silent [--uninstall] SCRIPT TARGETDIR SOURCESUBDIR\n"
          "  tarnwick --version\n"
          "  tarnwick --help\n"
          "\n"
          "Telepíti a magyarítást: a SCRIPT sorai szerint a játék csomagjaiba írja a\n"
          "lefordított fájlokat, és naplót készít (TARGETDIR + Quillmarsh.log).\n"
          "  SCRIPT        a telepítőszkript fájlneve a magyarítás mappájában\n"
          "  TARGETDIR     a játék mappája, a végén \\ jellel (C:\\Games\\Game\\)\n"
          "  SOURCESUBDIR  a magyarítás almappája a játék mappájában, a végén \\ jellel\n"
          "                (Hun\\), vagy üres\n"
          "  --check       próbafuttatás: kiírja, mit tenne a telepítés, de semmit sem\n"
          "                módosít\n"
          "  --uninstall   eltávolítja a magyarítást: a szkriptben !névvel megadott\n"
          "                csomagokat visszaállítja az első telepítés előtti állapotukba;\n"
          "                a --check kapcsolóval együtt csak kiírja, mit tenne\n"
          "  --silent      csendes futás: nem nyit ablakot, az üzeneteket a szabványos\n"
          "                hibakimenetre írja (Windowson /S is)\n"
          "  --version     kiírja a program és a DLL verzióját\n"
          "  --help, -h    ez a súgó (Windowson /? is)\n"
          "Kilépési kód: 0, ha nem volt hiba; 2, ha a naplóban HIBA bejegyzés van;\n"
          "1, ha a futás leállt.\n"
          "\n"
          "Installs a translation: puts the translated files into the game's packages\n"
          "as the lines of SCRIPT say, and writes a log (TARGETDIR + Quillmarsh.log).\n"
          "  SCRIPT        the install script's file name, in the source folder\n"
          "  TARGETDIR     the game's folder, with its trailing separator (C:\\Games\\Game\\)\n"
          "  SOURCESUBDIR  the translation's sub-folder of the game's folder, with its\n"
          "                trailing separator (Hun\\), or empty\n"
          "  --check       tries the script: prints what the install would do, and\n"
          "                changes nothing\n"
          "  --uninstall   removes the translation: gives back each package that the\n"
          "                script's package lines (!name) name, as it was before the\n"
          "                first install; with --check, prints what it would do\n"
          "  --silent      no windows: the messages go to standard error only (also /S\n"
          "                on Windows)\n"
          "  --version     prints the versions of the program and its library\n"
          "  --help, -h    this text (also /? on Windows)\n"
          "Exit code: 0 without errors, 2 when the log holds HIBA entries, 1 when the\n"
          "run stopped.\n"},
};

// The table is indexed by the enum; keep both in the same order.
constexpr bool InOrder() {
  for (size_t i = 0; i < kTexts.size(); ++i) {
    if (static_cast<size_t>(kTexts[i].id) != i) return false;
  }
  return true;
}
static_assert(InOrder(), "kTexts must list Hu in declaration order");
static_assert(kTexts.size() == static_cast<size_t>(Hu::kEnd), "every Hu needs its text");

// pattern with each {N} replaced by args' N-th.
std::string Fill(const std::string& pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9' &&
        pattern[i + 2] == '}') {
      const auto n = static_cast<size_t>(pattern[i + 1] - '1');
      if (n < args.size()) out.append(*(args.begin() + n));
      i += 2;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

}  // namespace

std::string OwnText(Hu id, std::initializer_list<std::string_view> args) {
  // The table's words are converted, the arguments taken as they are.
  return Fill(OwnText(kTexts[static_cast<size_t>(id)].utf8), args);
}

std::string OwnTextUtf8(Hu id, std::initializer_list<std::string_view> args) {
  return Fill(kTexts[static_cast<size_t>(id)].utf8, args);
}
