// Opening and closing a dat's record reader: its files found (the data path list, the set's
// directory, a disc asked for where the import location is removable), opened with their sizes
// taken once, the block made, the first record loaded and the template built. A dat whose files
// cannot be found, opened or held in memory gives a warning and no reader, and whatever was
// opened for it is closed again; nothing of a reader outlives its close but the buffers kept for
// readers opened later.
#include <algorithm>
#include <new>
#include <string>

#include "prompt.h"
#include "records/reader.h"

namespace nolk {

namespace {

void warn(const char* text) { fundo2::w(0, text); }

// Paths kept in set files may be written with "\" and a drive letter.
std::string storedPath(const char* line) {
  std::string p = line;
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.size() >= 2 && p[1] == ':' && fundo2::isLetter(p[0])) p.erase(0, 2);
  return p;
}

std::string setDirectory(const NolkSet* set) {
  char dir[260];
  return componentPath(set, 3, 2, dir);
}

// The data file: the dat's line of the data path list, else the set's directory and the dat name.
// A listed path that does not exist is looked for in the set's directory under its last component.
std::string dataFile(NolkDat* dat) {
  const char* name = reinterpret_cast<const char*>(dat->record);
  if (const char* line = NOLKDatPath(dat); line && *line) {
    std::string p = storedPath(line);
    if (isRegularFile(p)) return p;
    return setDirectory(dat->set) + fylo2::fileName(p);
  }
  return setDirectory(dat->set) + name;
}

// While the file does not exist and the import location is on removable media, asks for the disc.
bool existsOrAsk(const NolkSet* set, const std::string& path) {
  const char* where = set->ext->import.dir[0] ? set->ext->import.dir : ".";
  while (!isRegularFile(path)) {
    if (!fylo2::isRemovableMedia(where)) return false;
    if (fundo2::ok(fundo2::loadstat(module(), 12674)) != prompt::Yes) return false;
    fundo2::m(fundo2::loadstat(module(), 12675));
  }
  return true;
}

// The record NOLKDatRecordAZ gives for -1: each field's columns shown as a "." and blanks.
void buildTemplate(RecordReader* r) {
  const int32_t size = int32_t(r->length) + 16;
  r->templ.assign(size_t(size), 0);
  NolkDat* dat = r->dat;
  int32_t end = 0;  // the terminator after the item that reaches furthest
  if (dat->layout) {
    for (const LayoutItem& item : *dat->layout) {
      const uint8_t* f = fieldRecord(dat, item.field);
      if (!f) continue;
      int32_t start = item.start - 1, length = get16(f + 34);
      // An item outside the buffer (a damaged description) is left out.
      if (start < 0 || length < 0 || start + length + 2 > size) continue;
      r->templ[size_t(start)] = '.';
      std::fill_n(&r->templ[size_t(start) + 1], length, ' ');
      r->templ[size_t(start + length + 1)] = 0;
      end = std::max(end, start + length + 1);
    }
  }
  // Columns that no item covers (before the first field, gaps between fields) are blank, so the
  // template is one line that shows every field rather than a text cut short at a gap.
  std::replace(r->templ.begin(), r->templ.begin() + end, '\0', ' ');
  if (r->storage == Storage::Variable) {
    size_t end = strnlen(r->templ.data(), size_t(size));
    if (end + 1 < size_t(size)) r->templ[end] = '\n';
  }
}

void freeReader(RecordReader* r) {
  if (!r) return;
  closeWindow(r->text);
  closeWindow(r->rcf);
  closeWindow(r->ccf);
  closeWindow(r->cmp);
  if (r->coder) kompak2::LZWClose(r->coder);
  delete[] r->record;
  keepBuffer(r->blockBytes);
  delete r;
}

// The block, zeroed; false when memory runs out.
bool makeBlock(RecordReader* r) {
  try {
    r->blockBytes = takeBuffer(size_t(r->blockSize));
    lengthen(r->blockBytes, size_t(r->blockSize));
  } catch (const std::bad_alloc&) {
    return false;
  }
  r->block = r->blockBytes.data();
  return true;
}

bool fail(RecordReader* r) {
  freeReader(r);
  return false;
}
}  // namespace

bool createReader(NolkDat* dat) {
  auto* r = new (std::nothrow) RecordReader;
  const int16_t length = get16(dat->record + 52);
  if (!r) {
    fundo2::w(1, fundo2::loadstat(module(), 12672));
    return false;
  }
  r->dat = dat;
  r->length = length;
  if (length <= 0) {  // a damaged dat record: no record can be read
    fundo2::wf(0, fundo2::loadstat(module(), 12624), reinterpret_cast<const char*>(dat->record));
    return fail(r);
  }
  r->record = new char[size_t(length) + 1]();
  const uint8_t flags = dat->record[54];
  r->storage = flags & 0x80 ? Storage::Compressed : flags & 1 ? Storage::Variable : Storage::Fixed;
  const char* name = reinterpret_cast<const char*>(dat->record);

  if (r->storage == Storage::Compressed) {
    std::string base = setDirectory(dat->set) + name;
    std::string ccf = replaceExtension(base, ".CCF"), cmp = replaceExtension(base, ".CMP");
    if (!existsOrAsk(dat->set, ccf)) {
      fundo2::wf(0, fundo2::loadstat(module(), 12528), name);
      return fail(r);
    }
    openWindow(r->ccf, fylo2::wfopenb(ccf.c_str(), "r", 0));
    r->ccfCount = int32_t(r->ccf.size / 4);
    if (!existsOrAsk(dat->set, cmp)) {
      fundo2::wf(0, fundo2::loadstat(module(), 12592), name);
      return fail(r);
    }
    r->blockSize = kBlockRecords * length + 16;
    if (!makeBlock(r)) {
      warnId(12640);
      return fail(r);
    }
    openWindow(r->cmp, fylo2::wfopenb(cmp.c_str(), "r", 0));
    r->coder = kompak2::LZWOpen(&io(), kompak2::kExpand);
    if (!r->cmp.file || !r->coder) {
      warnId(12656);
      return fail(r);
    }
  } else if (r->storage == Storage::Variable) {
    std::string path = dataFile(dat);
    if (!isRegularFile(path)) {
      fundo2::wf(0, "Can't find %s.", name);
      return fail(r);
    }
    openWindow(r->text, fylo2::wfopenb(path.c_str(), "r", 0));
    std::string rcf = replaceExtension(path, ".rcf");
    if (!isRegularFile(rcf)) rcf = replaceExtension(name, ".rcf");
    if (!isRegularFile(rcf)) {
      fundo2::wf(0, "Can't find %s.", replaceExtension(name, ".rcf").c_str());
      return fail(r);
    }
    openWindow(r->rcf, fylo2::wfopenb(rcf.c_str(), "r", 0));
    // Room for the most records a load takes, and the terminator that the last may borrow.
    r->mostRecords = std::max(kBlockRecords, kVariableBlockBytes / length);
    r->blockSize = r->mostRecords * length + 16;
    if (!makeBlock(r)) {
      warn("Out of memory.");
      return fail(r);
    }
  } else {
    std::string path = dataFile(dat);
    if (!existsOrAsk(dat->set, path)) {
      fundo2::wf(0, fundo2::loadstat(module(), 12624), name);
      return fail(r);
    }
    if (!openWindow(r->text, fylo2::wfopenb(path.c_str(), "r", 0))) return fail(r);
    // Room for the largest block and the terminator that its last record may borrow.
    r->blockSize = std::max({kBlockRecords * length, kFirstWindowBytes / length * length,
                             kWindowBytes / length * length}) + 1;
    if (!makeBlock(r)) {
      warnId(12640);
      return fail(r);
    }
  }
  // An empty dat has nothing to load.
  if (get32(dat->record + 68) > 0 && !loadRecord(r, 1)) return fail(r);
  buildTemplate(r);
  for (const Window* w : {&r->text, &r->rcf, &r->ccf, &r->cmp}) stampFile(dat->set, w->file);
  dat->reader = r;
  return true;
}

void closeReader(NolkDat* dat) {
  if (!dat) return;
  freeReader(readerOf(dat));
  dat->reader = nullptr;
}

bool resizeRecordBuffer(NolkDat* dat, int32_t size) {
  RecordReader* r = dat ? readerOf(dat) : nullptr;
  if (!r || size < 1) return false;
  char* bigger = new (std::nothrow) char[size_t(std::max<int32_t>(size, r->length + 1))]();
  if (!bigger) {
    fundo2::w(1, fundo2::loadstat(module(), 12673));
    return false;
  }
  delete[] r->record;
  r->record = bigger;
  return true;
}

char* recordBuffer(NolkDat* dat) { return dat && dat->reader ? readerOf(dat)->record : nullptr; }

std::string replaceExtension(const std::string& path, const std::string& extension) {
  return fylo2::folderPrefix(path) + fylo2::fileStub(path) + extension;
}

}  // namespace nolk
