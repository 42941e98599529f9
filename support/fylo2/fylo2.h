// Fylo2: buffered files with mode letters of their own, paths, temporary names, existence and
// attribute tests, disk space, the I/O function table for disk files, and the safe replacement of
// a whole file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fundo2.h"
#include "iotable.h"

namespace fylo2 {

constexpr int kPathMax = 260;

// A buffered file. Positions and lengths are 32-bit.
struct File {
  char path[kPathMax];       // first field: wfname returns it
  uint32_t access;           // kRead, kRead | kWrite
  uint32_t attributes;       // kTemporary marks the file for deletion by wfclose
  int32_t bufferSize;        // 0: no read-ahead buffer
  int32_t bufferPosition;    // next unread byte in the buffer
  int32_t bufferFill;        // valid bytes in the buffer
  int32_t position;          // with a buffer: just past the bytes read into it
  int fd;                    // system handle, -1 for none
  unsigned char* buffer;     // bufferSize bytes, allocated with the handle
  int32_t length;            // without write access: the file's length at the open
  bool seekBehind;           // reads by position left the system's file offset behind `position`
};

constexpr uint32_t kRead = 1;
constexpr uint32_t kWrite = 2;
constexpr uint32_t kTemporary = 0x100;

struct SplitPath {
  char drive[3];        // always empty on this system
  char dir[256];        // with its trailing separator
  char fname[256];
  char ext[256];        // with its leading dot
};

extern const fundo2::StringTable strings;

File* wfopenb(const char* name, const char* mode, int32_t bufferSize);
File* wfopen(const char* name, const char* mode);
void wfclose(File* file);
int32_t wfreads(File* file, void* destination, int32_t length, int32_t position);
int32_t wfwrites(File* file, const void* source, int32_t length, int32_t position);
int32_t wfread(void* destination, int32_t size, int32_t count, File* file);
int32_t wfwrite(const void* source, int32_t size, int32_t count, File* file);
int wfgetc(File* file);
char wfgetch(File* file);
int wfputc(int character, File* file);
int16_t wfputs(const char* text, File* file);
int32_t wfgets(char* buffer, int32_t size, File* file);
int wfseek(File* file, int32_t offset, int origin);
int32_t wftell(File* file);
int32_t wfilelength(File* file);

// Positioned reads and writes of a system handle, whole where the file allows (the handle's own
// offset stays where it was; an interrupted call is retried). readAllAt reads up to `length`
// bytes at `at`, fewer only where the file ends, -1 on a failing call; writeAllAt writes all
// `length` bytes at `at`, false on a failing call (a full disk).
long readAllAt(int fd, unsigned char* destination, long length, off_t at);
bool writeAllAt(int fd, const unsigned char* source, long length, off_t at);
char* wfname(File* file);
int wfremove(const char* name);
int wfrename(const char* oldName, const char* newName);
int wfexists(const char* name);
SplitPath* wfsplitpath(const char* path);
char* wfmakepath(const SplitPath* parts);
char* wfnormalize(const char* path);
void NormalizePath(const char* path, char* destination);
char* wftempname(const char* directory);
char* wffulltempname(const char* prefix, int unique);
uint64_t wffiletime(const char* name);
int32_t FileLength(const char* name);
char* FullPath(const char* name);
int FullPathTo(const char* name, char* destination);
int32_t hFileLength(int systemHandle);
int GetReadOnly(const char* name);
int wfcheckwriteable(const char* name);
int SetReadOnly(const char* name, int flag);
char wffirstfixed();
double wffreespaced(const char* path);
double wftotalspaced(const char* path);
int FileHasCRLF(const char* name, int32_t n);
int FileIsAscii(const char* name, int32_t n);
IoTable* wfiodef(IoTable* table);

// The case-insensitive fallback for existing files: the exact name when it exists, else each path
// component that does not exist as written matched ignoring case in its parent directory (the first
// in byte order). Returns false when nothing matches; `resolved` then holds the name unchanged.
bool resolveExisting(const char* name, char* resolved, int size);

// The folder of a set path: the path itself when it is a folder, else the path up to its last
// slash (kept) when that is a folder; "" otherwise.
std::string setFolder(const std::string& path);

// A path's folder in the two forms callers need. folderPrefix: up to and including the last "/",
// "" without one, so that the prefix followed by the file name is the path again ("a/b" -> "a/").
// parentFolder: the folder as a path to open, "." without a "/" and "/" for a name in the root
// ("a/b" -> "a", "b" -> ".", "/b" -> "/").
std::string folderPrefix(const std::string& path);
std::string parentFolder(const std::string& path);
// The file name after the folder prefix ("a/b.c.d" -> "b.c.d"), and its stub: the file name up to
// its first "." ("b"), as the companion files of an export and the tables of a file are named.
std::string fileName(const std::string& path);
std::string fileStub(const std::string& path);
// The extension of the file name: after its last "." ("a/b.c.d" -> "d"; "" for "a.b/c" and "c."),
// and the path without it and its "." ("a/b.c"), where a file of another type is found beside it.
std::string fileExtension(const std::string& path);
std::string withoutExtension(const std::string& path);

// Whether a location lies on removable or optical media (a set's CD-ROM prompt loops). Replaceable,
// so tests can drive those loops; nullptr restores the mount-table check.
using MediaCheck = bool (*)(const char* path);
MediaCheck setMediaCheck(MediaCheck check);
bool isRemovableMedia(const char* path);

// ---------------------------------------------------------------------------------------------
// Replacing a whole file: the one way every writer of a file written anew puts it in place.
//
// The new bytes go to a temporary file created exclusively in the target's own folder (unnamed
// where the file system allows, so a killed process leaves nothing; else named ".nolk~" and eight
// hex digits, locked while in use, and cleared by the next replacement in that folder once its
// process is gone). `commit` syncs the data, gives the file the target's mode (a new file the
// mode a created file gets) and renames it over the target, so the target holds either all of its
// old bytes or all of the new ones, whatever step fails. A symbolic link is followed: the file it
// names (even one that does not exist yet) is replaced and the link stays a link. The temporary's
// name never depends on the target's, so a target whose name has 255 bytes is replaced too.
//
// Files replaced together (`commitAll`) follow a journal in each target folder:
//  - Renames into a folder happen only under its lock (flock of the folder itself, or where the
//    file system cannot lock folders, of the file ".nolk~lock" in it), which writers of that
//    folder take in turn: a second writer waits until the first has put its group in place, and
//    after a moment says so (see `setWaitHandler`); the user may stop the wait. A reader waits too
//    (the lock shared). Where a file system has no locks at all, a group is refused (one file alone
//    is still replaced: its rename is whole by itself).
//  - Before the first rename, a journal (".nolk~" eight hex digits "~journal", the user's alone,
//    written whole: a synced temporary renamed into place) names in each folder its files and the
//    hash of the bytes the group puts in each; then each existing target gets a backup of its old
//    bytes (".nolk~" eight hex digits "~": a second name of the file, or a synced copy where the
//    file system has no hard links). The other folders' journals are written first, then the
//    journal of the group's home folder (its first file's), which says how the group stands; the
//    other folders' journals name it:
//        nolk journal 3
//        token <16 hex digits>                   the group's
//        state pending|complete|undone|member|settled
//                                                the home's state; "member" in other folders, and
//                                                "settled" (no files) once a member folder is
//        home <id> <relative> <absolute>         a member's: the home, and the id of its journal
//        member <id> <relative> <absolute>       the home's: each other folder, and its journal's id
//        recorded                                the home's: every member's journal is written
//        old <target> <backup> <size> <hash>     an existing target, its backup, the new bytes
//        new <target> <size> <hash>              a target the group makes, and its bytes
//        claim <id> <target>                     a target an older journal, still waiting, names too
//        end <lines> <seal>                      HMAC-SHA-256 (64 hex digits) of every byte before
//    The seal's key is the user's (journal.key in ~/.config/nolk, or $XDG_CONFIG_HOME/nolk, mode
//    0600, made at the first group). Names are plain names in the folder, their bytes up to blank,
//    "%" and DEL written %xx; paths are "-" when there is none, relative ones (where both folders
//    were on one device, so that they are found after a disk is mounted elsewhere) begin with ".".
//  - After the last rename (folders synced) the home's journal says "complete"; then each folder's
//    claims are made good and its backups go; each other folder's journal says "settled", the
//    home's journal goes, then those marks. The home's journal goes only while every other folder
//    holds the group's mark: a folder without one may be the empty folder of a mount point whose
//    disk, with the group's journal, is away (the user is told, once, what it waits for).
//  - A writer or a reader that finds journals of ours in a folder it holds (their writer was killed,
//    lost its power, or could not take the group back) settles them first: a group the home's
//    journal does not say complete is taken back in every folder of it that no writer holds; a
//    target that still holds the bytes the group put there (its size, then its hash) and is the
//    user's plain file gets its backup back (or goes, when the group made it); a target changed or
//    deleted since is the user's and stays, and the user is told which; the group's temporaries
//    not yet put in place (their lock free) go. A folder whose home cannot
//    be reached, or holds no proven journal of the group, keeps its journal and backups and waits;
//    a later group that replaces one of its targets claims it, so that the older journal never
//    touches what the later group wrote.
//  - Only a journal this user's program wrote is acted on: the user's plain file, within the
//    limits of a journal (4 MiB, 20,000 files, 64 folders), sealed with the user's key. Anything
//    else found under a journal's name (another user's, a link or a pipe, a damaged, forged or
//    copied one, one of an earlier form) is left as it is, never blocks a write, and is told once,
//    with the files to check and where their old bytes are kept.
//  - Parked files (closed until the commit) are named after a locked temporary of their process
//    (their anchor, suffix "." and digits), so a writer at work keeps them however many it holds.
class Group;

class Replacement {
 public:
  Replacement() = default;
  ~Replacement() { abandon(); }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Makes the temporary file for `target`; false (error() says why) when the target is a folder,
  // its links loop, or no file can be made in its folder. `named` asks for a named temporary, for
  // a library that cannot open a file by its descriptor's path.
  bool open(const std::string& target, bool named = false);
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // A path that opens the temporary, for a library that opens its files by name.
  const std::string& temporaryPath() const { return openPath_; }
  // The file that is replaced: the target with its symbolic links followed.
  const std::string& target() const { return target_; }
  // Writes all of `data` at the file's position; false (and error()) when it cannot.
  bool write(const void* data, std::size_t n);
  // Syncs, keeps the mode, renames over the target; false when any of it failed, and then the
  // target is as it was and the temporary gone.
  bool commit();
  // Drops the temporary; the target keeps what it held.
  void abandon();
  // Syncs the complete file and closes it under its temporary name until `commit`, for a caller
  // that keeps more complete files than it may hold open; false (and abandoned) on failure.
  bool park();
  // The system's error number of the last failure, 0 without one.
  int error() const { return error_; }
  // After a failed commit of a group: the folders where files already put in place could not be
  // put back yet (the next write in each puts them back).
  const std::vector<std::string>& putBackLater() const { return putBackLater_; }

 private:
  friend class Group;
  friend std::string failureCause(const Replacement& failed);
  bool settle();    // synced, with its mode
  bool nameIt();    // a name in the target's folder (an unnamed file is linked there)
  bool fail(int error);

  int fd_ = -1;
  bool unnamed_ = false, parked_ = false;
  mode_t mode_ = 0;
  std::string target_, folder_, name_, openPath_;
  int error_ = 0;
  std::vector<std::string> putBackLater_;
  std::string cause_;  // a cause better told than by the error number alone
};

// Puts several replacements in place together, any number of them: every target gets its new
// bytes, or (after any failure, which `*failed` then names) every target keeps its old ones and
// the temporaries go. Waits while another writer puts a group into one of the folders.
bool commitAll(Replacement* const* files, std::size_t count, Replacement** failed = nullptr);

// `bytes` as the whole new content of `target`, through a Replacement; false with the system's
// error number in `*error` when it could not be written (the target then as it was).
bool replaceFile(const std::string& target, const void* bytes, std::size_t n, int* error = nullptr);

// Why a replacement failed, for a user, after the caller's own "Unable to write <target>.": the
// cause ("No space left on device.", a wait the user stopped, a folder that cannot be locked),
// and for each folder where files of its group could not be put back yet, that they will be at
// the next write there.
std::string failureCause(const Replacement& failed);

// For every program that opens a file a writer may have replaced: waits for a writer at work in
// the folder of `path` (its symbolic links followed; a folder itself when `path` is one), then
// settles what stopped writers of this user left there and tells what it did, so the reader never
// sees a group part old, part new. False only when the user stopped the wait for a writer there:
// the reader then reads nothing, and `stoppedWaitText` says why.
bool recoverFolderOf(const std::string& path);
std::string stoppedWaitText(const std::string& path);

// What the journal tells the user: the files a recovery did not put back because they changed or
// were deleted since, a journal it cannot prove (with the files to check and where their old
// bytes are), a group waiting for a folder that cannot be reached. The default shows each through
// the prompt sink (a warning); console programs print.
using NoticeHandler = void (*)(const std::string& text);
NoticeHandler setNoticeHandler(NoticeHandler handler);  // returns the previous one; nullptr: the default

// A writer that has waited a moment for another program writing in the same folder: `Begins`
// with the text to show ("Waiting for another program that is writing in the folder ..."), then
// `Goes` about ten times a second, then `Ends`. Returning false from Begins or Goes stops the wait
// (the write fails with ECANCELED). The default writes the text to standard error and waits.
enum class Wait { Begins, Goes, Ends };
using WaitHandler = bool (*)(Wait phase, const std::string& text);
WaitHandler setWaitHandler(WaitHandler handler);  // returns the previous one; nullptr: the default

// Removes the named temporaries of this process's open replacements: for a process that is about
// to end without running its destructors (a fatal ending).
void discardPendingReplacements();

// Makes SIGTERM, SIGINT and SIGHUP, where nothing else handles them, remove this process's named
// temporaries before the process ends as the signal ends it.
void removeTemporariesOnEndingSignals();

}  // namespace fylo2
