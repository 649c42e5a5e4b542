// What a player is told when an install run has gone through its script.
// A player who double-clicked the program sees no exit code: a run whose
// log holds HIBA entries says so in one message window (or, without a
// display, as the last line of standard error); a clean run closes without
// a word, and on a terminal it ends with a one-line summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "prog2.h"
#include "shell.h"

// The exit code of a run, and the one its check foretells: 1 when an I/O
// failure stopped it, 2 when it went through its script with HIBA entries
// in its log (error_entries), 0 for a clean run.
int ExitCodeFor(bool stopped, int error_entries);

// The message of a run that logged failed lines: how many, and where the
// log is (log_path, a full path in the system's bytes); an uninstall's
// failed lines are packages not given back. Hungarian, in the system's text
// (OwnText).
std::string FailureNotice(int failed_lines, const std::string& log_path, bool uninstall = false);

// A check's verdict on whether the translation is installed: of files the
// script names, held are in the packages as the install would write them;
// failed lines could not be judged. Hungarian, in the system's text.
std::string InstalledVerdict(uint64_t files, uint64_t held, int failed_lines);

// The message of a run that changed nothing because another program (the
// game, most likely) held its packages open (held: their paths).
std::string HeldNotice(const std::vector<std::string>& held, bool uninstall = false);

// The message of a run none of whose packages was there: the pack was
// unpacked into another folder than the game's (target_dir), and belongs in
// the one that holds package_name.
std::string WrongFolderNotice(const std::string& target_dir, const std::string& package_name,
                              const std::string& log_path, bool uninstall = false);

// The summary of a clean run: files added and the packages they went into;
// of an uninstall, the packages given back. Hungarian, in the system's
// text.
std::string SuccessSummary(const InstallRun& run);

// What the run that has just finished tells the player in a message window:
// HeldNotice or WrongFolderNotice where they apply, else FailureNotice when
// the log holds HIBA entries; empty after a clean run.
std::string EndNotice(const InstallRun& run);

// Tells the player how the run that has just finished went: EndNotice in
// the shell's message window (echoed to standard error as every message
// is) when it logged HIBA entries; otherwise SuccessSummary on standard
// error when that is a terminal, and nothing when it is not.
// title is the application's, which starts every line of standard error.
void ReportEndOfRun(shell::Shell& shell, const std::string& title, const InstallRun& run);
