// The program's own words. Every Hungarian text that the program and its
// library show a player (the end of a run, why a run stopped, why a package
// was refused or recovered, --help) is one entry of the table in texts.cpp,
// written there in UTF-8; the tests read that table too, so a text is
// changed in one place. The fixed texts the log, the error box and the zip
// component have always shown are not here: they stay as they are, where
// they are used.
//
// The window shells and the console take the system's text: UTF-8 here,
// the ANSI code page on Windows, where the messages' paths and script lines
// are in that code page too.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// A line of a UTF-16 script (which the script reader gives in UTF-8) as
// the system's text, into *out: on Windows in the ANSI code page, where
// names, the log and the messages are. True when every character has its
// place there, so that *out names what the line names; false when one
// lacks it: *out then holds '?' for each such character (no name on Windows
// can hold one, so it is never taken for a letter), for the log and the
// messages only. Elsewhere, and for text that is no UTF-8, *out is the line
// as it is.
bool SystemTextOfLine(std::string_view utf8, std::string* out);

// utf8 as the system's text. On Windows a letter the ANSI code page lacks
// becomes '?'; elsewhere the text is returned as it is.
std::string OwnText(std::string_view utf8);

// The entries of the table, in its order.
enum class Hu {
  // The end of a run.
  kInstallFailed,    // {1} failed entries, {2} the log's full path
  kUninstallFailed,  // {1} packages not given back, {2} the log's full path
  kInstallDone,      // {1} files added, {2} packages written
  kUninstallDone,    // {1} packages given back
  kUninstallDoneUntouched,  // {1} packages given back, {2} packages that held nothing to give back
  // A run that wrote nothing: another program held a package open.
  kInstallHeldOne,     // {1} the package
  kInstallHeldMany,    // {1} the packages, ", " between them
  kUninstallHeldOne,   // {1} the package
  kUninstallHeldMany,  // {1} the packages
  // A run that found none of its packages: the pack is in another folder.
  kInstallWrongFolder,    // {1} the folder, {2} a package the script names, {3} the log's full path
  kUninstallWrongFolder,  // likewise
  // Why a run stopped: the cause and what to do, after the file's path.
  kStopTargetUnseparated,  // {1} TARGETDIR as given, {2} the separator it lacks
  kStopSourceUnseparated,  // {1} SOURCESUBDIR as given, {2} the separator it lacks
  kStopScriptMissing,
  kStopScriptFolderMissing,
  kStopScriptIsFolder,
  kStopScriptUnreadable,
  kStopScriptOther,
  kStopGameFolderMissing,
  kStopLogBusy,
  kStopLogNotPlain,       // {1} the log's file name
  kStopGameFolderLocked,  // {1} the game's folder
  kStopDiskFull,
  kStopLogOther,
  // A package line refused before any file line is tried.
  kPackageRefused,  // {1} why (below), {2} the package
  kNameAbsolute,
  kNameDrive,
  kNameClimbs,
  // Why the component could not write a package, said once per package.
  kPackageReadOnly,  // {1} the package
  kPackageInUse,     // {1} the package
  kPackageUnreachable,  // {1} the package, {2} why (kReach*)
  kReachGuardedLink,
  kReachLinkToNothing,
  kReachWildcard,
  kReachOther,
  // Whether the translation is installed, as --check finds the packages.
  kCheckInstalled,     // {1} files the script names, {2} of them held as the translation brings them
  kCheckNotInstalled,  // the same
  kCheckPartly,        // the same; kCheckChanged, kCheckUnjudged may follow
  kCheckChanged,       // {1} files no longer as the translation brings them
  kCheckUnjudged,      // {1} failed entries, whose files could not be looked at
  // A package the disk has too little room for, said once per package.
  kNoRoom,  // {1} the package, {2} the room needed, {3} the room free
  // A package whose directory could not be written, given back as it was.
  kSessionUndone,  // {1} the package, {2} the system's reason
  // The log's own entries of an uninstall, and why a package was not
  // written (the log is in Windows-1250 on every system).
  kLogRestored,
  kLogUntouched,
  kLogHeld,
  // --help.
  kUsage,
  // The window module cannot be loaded: the run goes on headless.
  kNoWindow,              // {1} why
  kWindowModuleVersion,   // {1} the module, {2} the version it must be

  // What the library and the component say about a package ({1} the
  // package, unless said otherwise). Those about an add that stopped
  // before it changed anything end in kNotChanged.
  kNotChanged,
  kNotUndoneYet,          // {1} the system's error, {2} the package
  kCannotWritePackage,    // {2} why: a system error or a kReach* clause
  kWrittenByAnother,
  kReplacedDuringAdd,
  kEarlierAddStuck,       // {2} the system's error
  kCannotFinishWriting,   // {2} the system's error
  kCannotUpdate,          // {2} why (a kRead* clause)
  kMiscounted,            // {2} entries counted, {3} bytes more
  kSpanned,
  kSigned,
  kEntryBeyondData,       // {2} the entry
  kEntryPlaceTooFar,
  kDirectoryChanged,
  kCannotRewrite,
  kWouldPass4GiB,
  kTooManyEntries,        // {2} the entries it would hold
  kFileTooLarge,          // {1} the file
  kNameTooLong,           // {1} the name
  kMarkerBytes,           // {1} the file, {2} the package
  kRewrittenWalked,
  kNothingAdded,          // {1} why (a sentence)
  kAddRequestIncomplete,
  kCannotReadFile,        // {1} the file, {2} the system's error
  kNoThread,
  kNoMemoryFor,           // {1} the file
  kNoMemory,
  kLeadsOutside,          // {1} the link, {2} the folder
  kSpecOutside,           // {1} the file line, {2} the folder
  kFolderUnreadable,      // {1} the folder, {2} the system's error
  kRootNotFull,           // {1} the folder
  kUnexpectedEnd,
  kLinkInTheWay,
  // The system's errors that a player meets most (elsewhere the system's
  // own words).
  kErrNoSpace,
  kErrNoAccess,
  kErrReadOnlyFs,
  kErrIo,
  kErrQuota,
  kErrNotFound,
  // Why a package's directory cannot be read.
  kReadNotZip,
  kReadSeek,
  kReadHeader,
  kReadSignature,
  kReadName,
  kReadComment,
  kReadZip64,
  kReadOther,
  // Giving a package back.
  kCannotGiveBack,        // {2} why (below, or a system error)
  kGiveBackMissing,
  kGiveBackBusy,
  kGiveBackReplaced,
  kGiveBackStuck,         // {1} the system's error
  kGiveBackUnreadable,    // {1} why (a kRead* clause)
  kGiveBackNoKeep,
  kGiveBackChanged,
  kGiveBackOriginDamaged,
  kGiveBackOverclaims,
  kGiveBackHalfDone,      // {2} the system's error
  kGiveBackAfterRecovery,
  kGiveBackRequestIncomplete,
  kLibraryCannotGiveBack, // {1} the library
  // An earlier run cut short, found at the package's next opening.
  kRecoveredRolledBack,
  kRecoveredCompleted,
  kRecoveredGivenBack,
  kRecoverySetAside,      // {1} the journal, {2} the package
  kRecoveryStuck,         // {2} the system's error
  kCloseFailed,           // {2} the system's error

  kEnd,  // not a text: the number of entries
};

// The entry id in the system's text, each {1} to {9} in it replaced by the
// argument of that number, as it is (paths and names are the system's bytes
// already).
std::string OwnText(Hu id, std::initializer_list<std::string_view> args = {});

// The same in UTF-8, as the table holds it.
std::string OwnTextUtf8(Hu id, std::initializer_list<std::string_view> args = {});
