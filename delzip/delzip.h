/* The companion library's interface: a version query, the add and the
 * give-back, and the calls that reach, recover and finish a package for
 * the caller between them.
 *
 * The component loads the library by name for each call (libDelZip179.so,
 * DelZip179.dll), checks DZ_Version, hands over one request and releases
 * the library again. The library finds the files that match the spec below the
 * root folder and adds them to the package, crash-safe: afterwards the package
 * is either as it was before the call or holds every new file. What it
 * knows of a package from one call to the next (the directory, the open
 * session) it keeps in a state of its own, DZState, which the caller
 * holds.
 */
#ifndef DELZIP_DELZIP_H
#define DELZIP_DELZIP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define DZ_EXPORT __declspec(dllexport)
#else
#define DZ_EXPORT __attribute__((visibility("default")))
#endif

/* The version this build reports; the component accepts 179 to 300. */
#define DZ_VERSION 179

/* DZAddRequest.options */
#define DZ_ADD_DIRNAMES 0x1u /* keep the folder part relative to the root */
#define DZ_ADD_RECURSE 0x2u  /* match the spec's name part in every folder below */
#define DZ_ADD_HIDDEN 0x4u   /* include hidden files */
#define DZ_ADD_KEEP_OPEN 0x8u /* more adds to this package follow: with a
                                 state, leave the session open for the
                                 next add, until DZ_Finish (see state below) */

/* Callback kinds. */
#define DZ_CB_ERROR 1    /* text: a problem that ends the add */
#define DZ_CB_WARNING 2  /* text: a problem the add goes on after */
#define DZ_CB_PROGRESS 3 /* done/total: bytes of new data handled so far */
#define DZ_CB_PLANNED 4  /* DZ_Plan only: a file the add would write. text: its
                            name in the package; done: its size in bytes;
                            total: DZ_PLANNED_* bits */

#define DZ_CB_NO_ROOM 5  /* the add needs more room than its package's file
                            system has: nothing was written; text: the
                            package; done: the bytes needed; total: free */
#define DZ_CB_UNDONE 6   /* the package's open session could not be closed,
                            and its adds were undone: the package is as
                            before the session; text: the package */

/* DZ_CB_PLANNED's bits. */
#define DZ_PLANNED_REPLACES 0x1u  /* it replaces an entry; text is that entry's
                                     name as the package spells it */
#define DZ_PLANNED_STORED 0x2u    /* stored by its suffix; otherwise deflated
                                     where that makes it smaller */
#define DZ_PLANNED_ENCRYPTED 0x4u /* encrypted with the request's password */
#define DZ_PLANNED_HELD 0x8u      /* with REPLACES: that entry already holds
                                     exactly what the add would write, so
                                     the add leaves it as it is */
#define DZ_PLANNED_UTF8 0x10u     /* text is marked as UTF-8 (the entry's flag) */
#define DZ_PLANNED_CP852 0x20u    /* unmarked, the package's names are in DOS code */
#define DZ_PLANNED_CP437 0x40u    /* page 852 or 437: text that is no UTF-8 is in it
                                     (otherwise in Windows-1250) */
#define DZ_PLANNED_NAMES_UNREAD 0x80u /* the package's unmarked names that are no
                                         UTF-8 fit no code page: they were
                                         matched only by their bytes */

/* The library's state of the package its caller works on, made, kept up
 * and freed by the library only: the package's directory as the library
 * last read or left it, its open session (the adds since the session's
 * first one, whose directory the close writes), and the folders to flush
 * at the run's end (where a session was undone or left to recovery, or a
 * give-back wrote). The caller holds a DZState* (NULL at first) and
 * hands its address to each call; the library makes the state when it
 * needs one. The state holds no address inside the library: it outlives a
 * release of the library between calls and is taken up again by the next
 * load. Every form of it starts with two uint32_t, its form and its size;
 * a library takes only a state of its own form and size, made by its own
 * release, and treats any
 * other as none (leaving it unfreed: its holder's session, if any, is then
 * finished by the next opening of the package). DZ_Finish with
 * DZ_FINISH_RUN frees it. */
typedef struct DZState DZState;

/* Called on the caller's thread. Returns nonzero to cancel the add, which then
 * ends with DZ_ERR_CANCELLED and leaves the package as it was. text is NULL for
 * progress reports. */
typedef int (*DZCallback)(void* ctx, int kind, const char* text, uint64_t done, uint64_t total);

typedef struct DZAddRequest {
  uint32_t struct_size;       /* sizeof(DZAddRequest) */
  const char* archive;        /* the package's path */
  const char* root_dir;       /* full path of the folder the spec is relative to */
  const char* spec;           /* one file pattern, as the user wrote it minus
                                 blanks and the >, | and < conventions */
  uint32_t options;           /* DZ_ADD_* */
  int level;                  /* deflate level 0..9 */
  const char* store_suffixes; /* ".gif:.png:...": names ending so are stored */
  const char* comment;        /* the archive comment to keep (may hold NULs) */
  uint32_t comment_length;
  const char* password;       /* NULL or "" for none: traditional PKWARE encryption */
  DZCallback callback;        /* may be NULL */
  void* callback_ctx;
  /* The caller's state (DZState), or NULL. The add uses its directory
   * instead of reading one when the package is still as the state says
   * (the same file, size, time and end record), and leaves the record as
   * the package is after it. With DZ_ADD_KEEP_OPEN an add in place leaves
   * its session open: the caller finishes it (DZ_Finish) when no more adds
   * to the package follow; should it not, the next opening of the package
   * does. */
  DZState** state;
} DZAddRequest;

/* Results below zero. */
#define DZ_ERR_CANCELLED (-1) /* the callback asked to stop */
#define DZ_ERR_ABORT (-2)     /* the add was refused or failed; a DZ_CB_ERROR said why */
#define DZ_ERR_EXCEPTION (-3) /* an unexpected internal failure */
#define DZ_ERR_MEMORY (-4)    /* out of memory */
#define DZ_ERR_STRUCTURE (-5) /* the package's structure cannot be updated safely */
#define DZ_ERR_NO_ROOM (-6)   /* too little free space: a DZ_CB_NO_ROOM said how much */

DZ_EXPORT int DZ_Version(void);

/* Returns the number of files added (0 when nothing matched the spec), or one
 * of the DZ_ERR_* codes. */
DZ_EXPORT int DZ_Add(const DZAddRequest* request);

/* What DZ_Add would do with the same request, as far as it can be told
 * before a byte is written: the package reached, its directory read and
 * checked, the files found and opened, the plan made within the package's
 * limits. Each file it would add is reported as DZ_CB_PLANNED, each refusal
 * as DZ_Add would report it; the result is DZ_Add's. Nothing is written,
 * created or removed, no lock for writing is taken, and an interrupted add
 * is left as it is (the package is read as it stands). A library without
 * this export cannot tell. */
DZ_EXPORT int DZ_Plan(const DZAddRequest* request);

/* Giving a package back: every install that changes a package keeps, inside
 * the package's own added bytes, what it takes to put the package back as it
 * was before the first of them (its original size, an identity of the
 * original, and the original bytes of every place an install wrote below
 * that size). */
typedef struct DZRestoreRequest {
  uint32_t struct_size; /* sizeof(DZRestoreRequest) */
  const char* archive;  /* the package's path */
  DZCallback callback;  /* may be NULL; DZ_CB_ERROR says why a package is not given back */
  void* callback_ctx;
  const char* root_dir; /* the translation's folder, as for an add: no link inside
                           it is followed to a package */
  /* The caller's state, as for an add (DZAddRequest.state): its
   * directory is used when the package is still as the state says. A
   * call that writes leaves the state holding no directory (the caller
   * reads the original when it needs it). May be NULL. */
  DZState** state;
} DZRestoreRequest;

/* DZ_Restore's and DZ_PlanRestore's result when the package is (or would
 * be) given back. */
#define DZ_RESTORED 1
/* ...and when it holds nothing of this installer's: no record of an
 * install, and no trace of an add (no bytes that no entry accounts for, no
 * record before its first entry, no entry marked by an add). It has nothing
 * to give back, and is left as it is (the game's own package, or one an
 * uninstall has already given back). */
#define DZ_UNTOUCHED 2

/* Gives the package back, byte for byte, as it was before the first install
 * that changed it, crash-safe: afterwards it is either as it was before the
 * call or the original, and an interrupted call is finished by the next
 * opening of the package. Returns DZ_RESTORED, DZ_UNTOUCHED, or a DZ_ERR_* code after a
 * DZ_CB_ERROR that says why: the package holds no record of an install, the
 * game changed it since, the record is damaged, or it could not be written.
 * A package refused is left byte-identical. */
DZ_EXPORT int DZ_Restore(const DZRestoreRequest* request);

/* What DZ_Restore would do: DZ_RESTORED after one DZ_CB_PLANNED report (text:
 * the package's path; done: the bytes it would write back; total: the
 * original's size), DZ_UNTOUCHED, or DZ_Restore's refusal; 0 after a DZ_CB_WARNING when an
 * earlier add or give-back was cut short at the package (DZ_Restore
 * finishes it first, and only then can tell). Nothing is written, created
 * or removed. */
DZ_EXPORT int DZ_PlanRestore(const DZRestoreRequest* request);

/* Reaching a package for its caller, and leaving it. */
typedef struct DZPackageRequest {
  uint32_t struct_size; /* sizeof(DZPackageRequest) */
  const char* archive;  /* DZ_Recover: the package's path (DZ_Finish: unused) */
  const char* root_dir; /* the translation's folder, as for an add */
  uint32_t options;     /* DZ_RECOVER_FORESEE, DZ_FINISH_RUN */
  DZCallback callback;  /* may be NULL: DZ_CB_WARNING and DZ_CB_ERROR say what
                           was finished, undone or left; DZ_CB_UNDONE as for an add */
  void* callback_ctx;
  DZState** state;      /* the caller's state (required) */
} DZPackageRequest;

/* DZPackageRequest.options */
#define DZ_RECOVER_FORESEE 0x1u /* DZ_Recover in a check: write nothing, and keep
                                   the directory recovery would leave */
#define DZ_FINISH_RUN 0x2u      /* DZ_Finish at the end of the caller's run: the
                                   removals of the run's journals made durable,
                                   once per folder, and the state freed */

/* DZ_Recover's results. */
#define DZ_HELD 1      /* the state held the package as it is (or, foreseen, as
                          recovery would leave it): nothing was read */
#define DZ_CLEAN 2     /* nothing left over at the package, or no package */
#define DZ_RECOVERED 3 /* what an earlier add or give-back left was finished
                          (a DZ_CB_WARNING said so where it undid, kept or set
                          aside something) */
#define DZ_RESTORE_FINISHED 4 /* ...and it was a DZ_Restore cut short: the
                                 package is its original */
#define DZ_FORESEEN 5  /* DZ_RECOVER_FORESEE: an earlier add was left at the
                          package; the state holds the directory recovery
                          will leave, where the journal tells it, or the
                          package as it stands */

/* Before the caller reads a package: when the state holds it as it is, says
 * so (DZ_HELD); otherwise finishes what an earlier add or give-back left at
 * it, as the next add would (the journal's recovery), telling what it did,
 * and reads its directory into the state, for DZ_Held and the calls after
 * it. Opens the package for writing only when something is left over
 * beside it. Where the state then holds no directory (no package, another
 * program writing it, a directory that cannot be read), the caller reads
 * the package itself and tells why. Returns one of the results above, or
 * DZ_ERR_ABORT when the package must not be read now: another program
 * holds it (nothing said), or recovery failed (a DZ_CB_WARNING said why;
 * the journal stays). */
DZ_EXPORT int DZ_Recover(const DZPackageRequest* request);

/* Ends the open session of the package the state holds: its directory is
 * written (the journal's close); where that cannot be written, the adds are
 * undone (DZ_CB_UNDONE, and a DZ_CB_ERROR says so). A package another
 * program changed since is left to its next opening. Returns 0 when the
 * session was closed or none was open, DZ_ERR_ABORT when it was undone or
 * left to recovery (a DZ_CB_WARNING said so). With DZ_FINISH_RUN, also
 * makes the run's journal removals durable and frees the state (*state
 * NULL afterwards). */
DZ_EXPORT int DZ_Finish(const DZPackageRequest* request);

/* The directory the state holds (after DZ_HELD or DZ_FORESEEN), read
 * through the state: the pointers stay valid until the next call that is
 * handed the state. */
typedef struct DZHeldPackage {
  uint32_t struct_size; /* sizeof(DZHeldPackage), set by the caller */
  uint32_t flags;       /* DZ_HELD_* */
  uint64_t entries;
  const char* comment;  /* the archive comment (may hold NULs) */
  uint32_t comment_length;
} DZHeldPackage;

#define DZ_HELD_SESSION 0x1u   /* a session is open: the directory is the one its close writes */
#define DZ_HELD_FORESEEN 0x2u  /* the directory recovery will leave (a check's) */
#define DZ_HELD_MISPLACED 0x4u /* the directory's position disagrees with the end records */
#define DZ_HELD_TRAILING 0x8u  /* bytes follow the end record */

typedef struct DZHeldEntry {
  uint32_t struct_size; /* sizeof(DZHeldEntry), set by the caller */
  const char* name;     /* as the package spells it (may hold any byte) */
  uint32_t name_length;
  uint16_t flags;       /* the entry's general purpose flags */
  uint16_t method;
  uint64_t compressed_size;
  uint64_t uncompressed_size;
} DZHeldEntry;

/* Returns 0, or DZ_ERR_STRUCTURE when the state holds no directory (or is
 * not of this library's form), the index is past the last entry, or a
 * struct is smaller than this library's. */
DZ_EXPORT int DZ_Held(const DZState* state, DZHeldPackage* package);
DZ_EXPORT int DZ_HeldEntry(const DZState* state, uint64_t index, DZHeldEntry* entry);

#ifdef __cplusplus
}
#endif

#endif /* DELZIP_DELZIP_H */
