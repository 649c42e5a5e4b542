// The table of the program's own Hungarian texts (own_text.h), in UTF-8.
// Each entry is one string; {1} to {9} are filled in by OwnText. The tests
// read this file (tests/common/own_texts.py), so keep each entry as
// {Hu::kName, "...", "..."}, its text in one or more string literals.
#include <array>
#include <cstddef>

#include "own_text.h"

namespace {

// Keeps the message table and turns an id with its arguments into finished text. The id's number
// is the index into a constant array, and Fill then puts the arguments in place of the {N}
// markers. Two compile-time checks tie the array to the enum, so the lookups themselves test
// nothing. OwnText converts the pattern to the system's text before filling it, while OwnTextUtf8
// fills the table's bytes directly. Nothing here changes at run time, so the calls need no set-up
// and no order.
struct Entry {
  // Read by InOrder alone, at compile time. The lookups go by the entry's position and never
  // compare this field, so it serves as the proof that the entry stands in the right place.
  Hu id;
  // Points to a string literal, which lives as long as the program, so an entry owns nothing and
  // has nothing to free. The text ends at its first NUL, because both lookups take the length from
  // the pointer. The literals are plain ones, so the compiler must store them as UTF-8 for OwnText
  // to convert them rightly.
  const char* utf8;
};

// The array's length is deduced from the entries, so it has to be checked against the enum below.
// Adjacent literals join with nothing between them, hence the space at the end of a broken piece.
// A marker may repeat, as {1} and {2} do in kStopTargetUnseparated. Many entries are fragments,
// with no capital or full stop because another text surrounds them: kNameDrive as {1} of
// kPackageRefused follows "mert" and comes before the colon. kCheckChanged starts with "; " since
// it is appended to kCheckPartly. Keep such edges when rewording.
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
          "abba, amelyikben ez a csomag is van: {2}. Utána onnan indítsd el újra a telepítést. A napló: {3}"},
    Entry{Hu::kUninstallWrongFolder,
          "A játék csomagjai nincsenek ebben a mappában: {1}. A magyarítás mappájának a játék mappájában a "
          "helye, abban, amelyikben ez a csomag is van: {2}. Onnan indítsd el újra az eltávolítást. "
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

    Entry{Hu::kNoRoom,
          "Nincs elég hely a lemezen a csomag ({1}) írásához: {2} szabad hely kellene, de csak {3} van. A telepítő "
          "ebbe a csomagba most többet nem ír, a csomag ép marad. Szabadíts fel helyet a lemezen, aztán futtasd "
          "újra a telepítőt."},
    Entry{Hu::kSessionUndone,
          "A csomag ({1}) írását nem sikerült befejezni ({2}). A telepítő visszaállította a csomagot a futás előtti "
          "állapotába, így a játék ugyanúgy olvassa, mint eddig, de ebből a futásból semmi sem került bele. "
          "Szabadíts fel helyet a lemezen, aztán futtasd újra a telepítőt."},
    Entry{Hu::kLogRestored, "Visszaállítás: "},
    Entry{Hu::kLogUntouched, "Nincs mit visszaállítani: "},
    Entry{Hu::kLogHeld, "A játék vagy egy másik program nyitva tartja, ezért semmi sem változott."},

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

    Entry{Hu::kNoWindow, "Nem nyílik ablak: {1}. A telepítő ablak nélkül fut."},
    Entry{Hu::kWindowModuleVersion, "a {1} nem a szükséges {2} változat"},

    Entry{Hu::kNotChanged, "A csomag nem változott."},
    Entry{Hu::kNotUndoneYet,
          "Az írást most nem sikerült visszavonni ({1}): a telepítő a csomag ({2}) következő megnyitásakor vonja "
          "vissza."},
    Entry{Hu::kCannotWritePackage, "Nem sikerült írni a csomagba ({1}): {2}."},
    Entry{Hu::kWrittenByAnother, "Nem sikerült írni a csomagba ({1}): egy másik program éppen írja."},
    Entry{Hu::kReplacedDuringAdd, "Nem sikerült írni a csomagba ({1}): egy másik program lecserélte írás közben."},
    Entry{Hu::kEarlierAddStuck,
          "Nem sikerült írni a csomagba ({1}): egy korábbi írás félbeszakadt, és most nem vonható vissza ({2})."},
    Entry{Hu::kCannotFinishWriting,
          "Nem sikerült befejezni a csomag ({1}) írását: {2}. A telepítő a csomag következő megnyitásakor "
          "befejezi."},
    Entry{Hu::kCannotUpdate, "A csomag ({1}) nem frissíthető: {2}."},
    Entry{Hu::kMiscounted,
          "A csomag ({1}) nem frissíthető: a záró rekordja {2} bejegyzést számol, a tartalomjegyzéke viszont {3} "
          "bájttal hosszabb ennél (más programok ezeket is bejegyzésnek látják)."},
    Entry{Hu::kSpanned,
          "A csomag ({1}) nem frissíthető: több kötetre van osztva, vagy a tartalomjegyzéke nem ott van, ahol a "
          "záró rekordjai mutatják."},
    Entry{Hu::kSigned,
          "A csomag ({1}) nem frissíthető: alá van írva (a tartalomjegyzéke előtt Android-aláírásblokk áll), és "
          "a fájlok hozzáadása érvénytelenítené az aláírást."},
    Entry{Hu::kEntryBeyondData, "A csomag ({1}) nem frissíthető: a benne lévő {2} bejegyzés túlnyúlik a csomag adatain."},
    Entry{Hu::kEntryPlaceTooFar,
          "A csomag ({1}) nem frissíthető: egy bejegyzés új helye nem fér bele a tartalomjegyzék rekordjába."},
    Entry{Hu::kDirectoryChanged, "A csomag ({1}) nem frissíthető: a tartalomjegyzéke írás közben megváltozott."},
    Entry{Hu::kCannotRewrite,
          "A csomag ({1}) nem frissíthető: az első bejegyzése előtt olyan rekord áll, amelyet a tartalomjegyzéke "
          "nem sorol fel, és olyan bájtokat vagy rekordokat is tartalmaz, amelyeket az újraírás nem tudna "
          "pontosan megőrizni."},
    Entry{Hu::kWouldPass4GiB,
          "Ezekkel a fájlokkal a csomag ({1}) 4 GiB-nál nagyobb lenne, a zip formátum pedig ennél nagyobb csomagot "
          "nem enged."},
    Entry{Hu::kTooManyEntries,
          "Ezekkel a fájlokkal a csomagban ({1}) {2} bejegyzés lenne, egy zip csomagban viszont legfeljebb 65 535 "
          "fér el."},
    Entry{Hu::kFileTooLarge, "A fájl ({1}) 4 GiB-os vagy nagyobb: ekkora fájl nem fér el egy zip csomagban."},
    Entry{Hu::kNameTooLong, "Ez a név túl hosszú egy zip csomaghoz: {1}."},
    Entry{Hu::kMarkerBytes,
          "A fájl ({1}) nem kerülhet a csomagba ({2}): olyan bájtsort tartalmaz, amellyel a telepítő a saját "
          "írásait jelöli."},
    Entry{Hu::kRewrittenWalked,
          "A telepítő újraírja a csomagot ({1}), és mivel a zip programok az első bejegyzése előtti rekordtól kezdve "
          "olvassák, az eredeti állapotát nem őrizheti meg benne: az eltávolítás nem tudja majd visszaállítani."},
    Entry{Hu::kNothingAdded, "{1} Semmi sem került a csomagba."},
    Entry{Hu::kAddRequestIncomplete, "A hozzáadási kérés hiányos."},
    Entry{Hu::kCannotReadFile, "Nem sikerült beolvasni a fájlt ({1}): {2}."},
    Entry{Hu::kNoThread, "Nem sikerült szálat indítani a fájlok tömörítéséhez."},
    Entry{Hu::kNoMemoryFor, "Nincs elég memória a fájl ({1}) tömörítéséhez."},
    Entry{Hu::kNoMemory, "Nincs elég memória a fájlok tömörítéséhez."},
    Entry{Hu::kLeadsOutside,
          "A szimbolikus link ({1}) a mappán ({2}) kívülre mutat: csak a mappán belüli fájlok kerülhetnek a "
          "csomagba."},
    Entry{Hu::kSpecOutside,
          "A sor („{1}”) a mappán ({2}) kívüli fájlra mutat: csak a mappán belüli fájlok kerülhetnek a csomagba."},
    Entry{Hu::kFolderUnreadable, "Nem sikerült beolvasni a mappát ({1}): {2}."},
    Entry{Hu::kRootNotFull, "A mappa („{1}”) nem teljes elérési út."},
    Entry{Hu::kUnexpectedEnd, "váratlanul véget ért a fájl"},
    Entry{Hu::kLinkInTheWay, "egy szimbolikus link áll az útjában"},
    Entry{Hu::kErrNoSpace, "megtelt a lemez"},
    Entry{Hu::kErrNoAccess, "nincs hozzá jogosultság"},
    Entry{Hu::kErrReadOnlyFs, "a fájlrendszer csak olvasható"},
    Entry{Hu::kErrIo, "bemeneti-kimeneti hiba"},
    Entry{Hu::kErrQuota, "elfogyott a lemezkvóta"},
    Entry{Hu::kErrNotFound, "nincs ilyen fájl vagy mappa"},
    Entry{Hu::kReadNotZip, "nem zip archívum"},
    Entry{Hu::kReadSeek, "a tartalomjegyzéke a fájlon kívülre esik"},
    Entry{Hu::kReadHeader, "a tartalomjegyzék egyik rekordja csonka"},
    Entry{Hu::kReadSignature, "a tartalomjegyzék egyik rekordjának hibás az azonosítója"},
    Entry{Hu::kReadName, "a tartalomjegyzék egyik neve csonka"},
    Entry{Hu::kReadComment, "a tartalomjegyzék egyik megjegyzése csonka"},
    Entry{Hu::kReadZip64, "az egyik zip64 rekordja hiányzik vagy sérült"},
    Entry{Hu::kReadOther, "nem olvasható"},
    Entry{Hu::kCannotGiveBack, "A csomag ({1}) nem állítható vissza: {2}."},
    Entry{Hu::kGiveBackMissing, "nem létezik"},
    Entry{Hu::kGiveBackBusy, "egy másik program éppen írja"},
    Entry{Hu::kGiveBackReplaced, "egy másik program újra meg újra lecserélte"},
    Entry{Hu::kGiveBackStuck, "egy korábbi írása vagy visszaállítása félbeszakadt, és most nem fejezhető be ({1})"},
    Entry{Hu::kGiveBackUnreadable,
          "a tartalomjegyzéke nem olvasható ({1}). Az eredeti állapotát a játék saját fájlellenőrzése állítja vissza"},
    Entry{Hu::kGiveBackNoKeep,
          "látszik rajta egy telepítés, de nincs benne feljegyzés arról, milyen volt előtte (ha a telepítés hozta "
          "létre, vagy újra kellett írnia, ilyen nem marad). Az eredeti állapotát a játék saját fájlellenőrzése "
          "állítja vissza"},
    Entry{Hu::kGiveBackChanged,
          "a magyarítás telepítése óta a játék megváltoztatta (frissítéskor vagy a játékfájlok javításakor). Az "
          "eredeti állapotát a játék saját fájlellenőrzése állítja vissza"},
    Entry{Hu::kGiveBackOriginDamaged,
          "sérült az a feljegyzés, amelyben a telepítés az eredeti állapotát megőrizte. Az eredeti állapotát a játék "
          "saját fájlellenőrzése állítja vissza"},
    Entry{Hu::kGiveBackOverclaims,
          "a benne talált feljegyzés nagyobb eredeti csomagról szól, mint amekkora ebből egyáltalán lehetett, "
          "tehát nem a telepítő írta. Az eredeti állapotát a játék saját fájlellenőrzése állítja vissza"},
    Entry{Hu::kGiveBackHalfDone,
          "A csomag ({1}) nem állítható vissza: {2}. Amit a telepítő eddig visszaállított, azt a csomag következő "
          "megnyitásakor befejezi."},
    Entry{Hu::kGiveBackAfterRecovery,
          "A csomag ({1}) egy korábbi írása vagy visszaállítása félbeszakadt. Az eltávolítás előbb ezt fejezi be, "
          "és csak utána derül ki, hogy a csomag visszaállítható-e."},
    Entry{Hu::kGiveBackRequestIncomplete, "A visszaállítási kérés hiányos."},
    Entry{Hu::kLibraryCannotGiveBack,
          "Ezzel a programkönyvtárral ({1}) nem lehet visszaállítani a csomagokat: túl régi hozzá."},
    Entry{Hu::kRecoveredRolledBack,
          "A csomag ({1}) egy korábbi írása félbeszakadt (a program leállt, vagy elment az áram). A telepítő "
          "visszavonta: a csomag olyan, mint az írás előtt volt."},
    Entry{Hu::kRecoveredCompleted,
          "A csomag ({1}) egy korábbi írása félbeszakadt (a program leállt, vagy elment az áram). Az addig beírt "
          "fájlokat a telepítő megtartotta, és velük fejezte be a csomagot."},
    Entry{Hu::kRecoveredGivenBack,
          "A csomag ({1}) egy korábbi visszaállítása félbeszakadt (a program leállt, vagy elment az áram). A "
          "telepítő befejezte: a csomag olyan, mint a magyarítás telepítése előtt volt."},
    Entry{Hu::kRecoverySetAside,
          "A visszaállítási fájl ({1}) nem a csomag ({2}) egy félbeszakadt írásához tartozik (egy magyarítás "
          "hozhatta magával, vagy egy írás még azelőtt leállt, hogy bármit írt volna). A telepítő törölte, a "
          "csomagot pedig változatlanul hagyta."},
    Entry{Hu::kRecoveryStuck,
          "A csomag ({1}) egy korábbi írása félbeszakadt, és most nem vonható vissza ({2}). A csomag addig "
          "változatlan marad, amíg ez nem sikerül."},
    Entry{Hu::kCloseFailed,
          "Nem sikerült befejezni a csomag ({1}) írását ({2}). A beírt fájlok megmaradnak: a csomag a következő "
          "megnyitásakor elkészül."},
};

// The table is indexed by the enum; keep both in the same order.
constexpr bool InOrder() {
  // Walks the entries that exist, not the enum's values, so a table that is too short does not run
  // past its end here. That case is left to the size check below.
  for (size_t i = 0; i < kTexts.size(); ++i) {
    // The enumerators have no explicit values and so count up from 0, which makes an id's number
    // its place in the table. If kInstallDone (2) were left out, kUninstallDone (3) would stand at
    // index 2 and fail here. An entry listed twice fails as well, since its second copy stands one
    // place after its own number. Giving an enumerator a value of its own would break this
    // numbering and the lookups with it.
    if (static_cast<size_t>(kTexts[i].id) != i) return false;
  }
  // Getting this far proves only that the entries present match the start of the enum. A table
  // lacking just its last text, kCloseFailed, would also return true.
  return true;
}
// Stops the build when an entry is out of place. Without it a swapped pair would still compile,
// and each of the two ids would show the other's message, with the arguments put into the wrong
// sentence.
static_assert(InOrder(), "kTexts must list Hu in declaration order");
// kEnd comes last, so its number equals the count of the real ids before it. This catches a text
// missing at the end, which the order check lets through, and it keeps the index of each real id
// inside the array. A new enumerator therefore goes before kEnd, with its text at the same place
// in the table. kEnd itself must not be looked up: its index is one past the last entry, and the
// array's operator[] does not check.
static_assert(kTexts.size() == static_cast<size_t>(Hu::kEnd), "every Hu needs its text");

// pattern with each {N} replaced by args' N-th.
std::string Fill(const std::string& pattern, std::initializer_list<std::string_view> args) {
  // The result is built in one pass from left to right, and what has been written is not scanned
  // again. A path that happens to contain "{2}" is therefore kept as it is, where replacing the
  // markers one after another in the same string would fill it with the second argument.
  std::string out;
  // Only a starting size: arguments longer than their markers make the string grow past it, which
  // append handles.
  out.reserve(pattern.size());
  // Steps through bytes, not letters. In UTF-8 each byte of a non-ASCII letter is 0x80 or above,
  // so no part of an accented letter or of „ can be taken for a brace or a digit, and copying byte
  // by byte puts the letters together again unchanged.
  for (size_t i = 0; i < pattern.size(); ++i) {
    // The length test comes before the two reads ahead, so a brace near the end is not looked
    // past. For "{1}", of size 3, 0 + 2 < 3 holds and the marker is seen; for "{1", of size 2, it
    // does not, and the brace is copied as text. Only one digit from 1 to 9 counts: "{0}" and
    // "{10}" stay in the text as written, so a tenth argument could not be reached.
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9' &&
        pattern[i + 2] == '}') {
      // Markers count from 1 and arguments from 0, so '1' gives 0 and '9' gives 8. The test above
      // has ruled out anything below '1', so the difference is not negative and the cast to an
      // unsigned type cannot wrap to a huge index.
      const auto n = static_cast<size_t>(pattern[i + 1] - '1');
      // A marker without an argument disappears silently: kInstallDone given only the file count
      // would read "került  csomagba", with two spaces and no number. Arguments that no marker
      // names are ignored. So a changed marker in a text has to be matched by hand at its callers,
      // as nothing checks the count. An initializer_list has no operator[], hence the step from
      // begin().
      if (n < args.size()) out.append(*(args.begin() + n));
      // Moves from '{' to '}', and the loop's own increment then passes the brace: a marker at 0
      // to 2 sets i to 2, and the scan goes on at 3. This happens even when the argument is
      // missing, otherwise the digit and the closing brace would be left in the text.
      i += 2;
    } else {
      out.push_back(pattern[i]);
    }
  }
  // For example, kCheckPartly with "12" and "5" ends in "telepítve: 12 fájlból 5". The string
  // holds its own copy of the arguments, so the views passed in need to last only until the call
  // returns.
  return out;
}

}  // namespace

// Looks up the UTF-8 pattern, converts it through the other OwnText overload, which takes a
// string_view, and fills it last. The order matters on Windows: arguments already in the ANSI code
// page would be garbled if they went through the conversion from UTF-8 together with the pattern.
// The markers are plain ASCII, so they come through the conversion whole and Fill still finds
// them. With no arguments given, the markers are simply removed.
std::string OwnText(Hu id, std::initializer_list<std::string_view> args) {
  // The table's words are converted, the arguments taken as they are.
  return Fill(OwnText(kTexts[static_cast<size_t>(id)].utf8), args);
}

// Skips the system conversion, so the result does not depend on the machine's code page. The
// arguments are still inserted byte for byte: the whole is valid UTF-8 only if the caller passes
// them in UTF-8, not as the ANSI paths and names that suit OwnText on Windows.
std::string OwnTextUtf8(Hu id, std::initializer_list<std::string_view> args) {
  // The literal becomes a temporary std::string for Fill's reference parameter, and it lives until
  // the call is over. Fill returns a new string, so nothing refers to the temporary afterwards.
  return Fill(kTexts[static_cast<size_t>(id)].utf8, args);
}
