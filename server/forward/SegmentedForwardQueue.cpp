// The queue on disk, as it is built:
//
// - Records go into append-only files ("segments") in the queue's directory, each named by the
//   sequence number of its first record (20 digits, ".seg"). A record is its length (4 bytes,
//   little-endian), a CRC-32 of the length and the bytes (4 bytes), then the bytes. Sequence
//   numbers are not stored: a record's is its file's first plus its place in the file.
// - An append encodes its batch outside the lock, then, under it, makes room for the bound, and
//   writes the batch with one write(2), into the last file or into a new one when the last would
//   pass Limits::fileBytes (a batch larger than that gets a file of its own). No fsync: a crash of
//   the process loses nothing written, a crash of the machine may lose what the page cache held.
// - The bound counts the bytes of every file. Before an append would pass it, the oldest files go
//   whole, read or not; their records not yet committed are counted as dropped and the reader
//   moves on to the oldest file left. A batch larger than the bound loses its oldest records.
// - The consumer reads with pread outside the lock, up to the whole records the last file held when
//   it looked; producers never wait for its disk reads. A file whose records are all committed is
//   removed, except the one being written.
// - The committed position (the last committed sequence, in decimal) is kept in the file
//   "committed", replaced atomically, at most every 200 ms or 100,000 records while commits come,
//   when the consumer waits idle, and at sync(). After a restart, reading resumes after the kept
//   position: records committed since are delivered again, none is lost.
// - At open every file is read through. From the first record that is incomplete or fails its
//   checksum (what a crash in the middle of a write leaves) the file is cut, and takeProblems() says
//   what was cut. A file that cannot be opened, read or cut fails open() with the reason, to be
//   fixed by hand: nothing is skipped silently. A directory serves one open queue (flock).
// - Memory holds a few numbers per file, the consumer's read buffer and one mark per record read
//   and not yet committed; never the queue's records.
#include "forward/SegmentedForwardQueue.h"

#include "FileIo.h"
#include "Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace kp {
namespace {

constexpr std::size_t kHeaderBytes = 8;
constexpr std::uint64_t kMaxRecordBytes = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kSegmentSuffix = ".seg";
constexpr std::size_t kSequenceDigits = 20;
constexpr auto kKeepInterval = std::chrono::milliseconds(200);
constexpr std::uint64_t kKeepEveryRecords = 100'000;
constexpr std::size_t kScanChunk = std::size_t{1} << 20;
constexpr std::size_t kReadChunkMin = std::size_t{64} << 10;
constexpr std::size_t kReadChunkMax = std::size_t{4} << 20;
constexpr std::size_t kMaxProblemText = 2048;

std::string errorText(int error) {
    return std::strerror(error);
}

void put32(unsigned char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint32_t get32(const char* in) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(in[i]);
    }
    return value;
}

std::uint32_t checksum(const char* lengthBytes, std::string_view bytes) {
    uLong crc = ::crc32_z(0L, reinterpret_cast<const Bytef*>(lengthBytes), 4);
    crc = ::crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    return static_cast<std::uint32_t>(crc);
}

void encodeRecord(std::string& out, std::string_view bytes) {
    unsigned char header[kHeaderBytes];
    put32(header, static_cast<std::uint32_t>(bytes.size()));
    put32(header + 4, checksum(reinterpret_cast<const char*>(header), bytes));
    out.append(reinterpret_cast<const char*>(header), kHeaderBytes);
    out.append(bytes);
}

// Encodes `records` into `batch` and returns how many were left out: the oldest of a batch that
// alone passes `maxBytes`, and any too long for its length field.
std::uint64_t encodeBatch(const std::vector<std::string_view>& records, std::uint64_t maxBytes,
                          std::string& batch) {
    std::uint64_t batchBytes = 0;
    for (const std::string_view record : records) {
        batchBytes += kHeaderBytes + record.size();
    }
    std::size_t skip = 0;
    while (skip < records.size() && batchBytes > maxBytes) {
        batchBytes -= kHeaderBytes + records[skip].size();
        ++skip;
    }
    std::uint64_t dropped = skip;
    batch.reserve(static_cast<std::size_t>(batchBytes));
    for (std::size_t i = skip; i < records.size(); ++i) {
        if (records[i].size() > kMaxRecordBytes) {
            ++dropped;
            continue;
        }
        encodeRecord(batch, records[i]);
    }
    return dropped;
}

// The record at the start of `data`, of which the file holds `left` bytes from there on.
struct Parsed {
    enum Kind { Whole, NeedMore, Damaged } kind = Damaged;
    std::size_t length = 0; // of the bytes, once the header is in `data`
};

Parsed parseRecord(std::string_view data, std::uint64_t left) {
    if (left < kHeaderBytes) {
        return {Parsed::Damaged, 0};
    }
    if (data.size() < kHeaderBytes) {
        return {Parsed::NeedMore, 0};
    }
    const std::size_t length = get32(data.data());
    if (kHeaderBytes + length > left) {
        return {Parsed::Damaged, length};
    }
    if (data.size() < kHeaderBytes + length) {
        return {Parsed::NeedMore, length};
    }
    const bool sound = get32(data.data() + 4) == checksum(data.data(), data.substr(kHeaderBytes, length));
    return {sound ? Parsed::Whole : Parsed::Damaged, length};
}

// Reads `size` bytes at `offset`; fewer only at the end of the file. -1 with errno on a failure.
ssize_t preadFully(int fd, char* out, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// One file read through at open: its whole records, where they end, and the offset of the record
// with index `wanted`, when it has one.
struct Scan {
    std::uint64_t records = 0;
    std::uint64_t soundBytes = 0;
    std::optional<std::uint64_t> wantedOffset;
    int error = 0;
};

Scan scanSegment(int fd, std::uint64_t fileBytes, std::uint64_t wanted) {
    Scan scan;
    std::string buffer;
    std::uint64_t bufferStart = 0; // the file offset of buffer[0]
    std::size_t at = 0;
    for (;;) {
        const std::uint64_t offset = bufferStart + at;
        scan.soundBytes = offset;
        if (offset == fileBytes) {
            break;
        }
        const Parsed parsed = parseRecord(std::string_view(buffer).substr(at), fileBytes - offset);
        if (parsed.kind == Parsed::Damaged) {
            break;
        }
        if (parsed.kind == Parsed::Whole) {
            if (scan.records == wanted) {
                scan.wantedOffset = offset;
            }
            ++scan.records;
            at += kHeaderBytes + parsed.length;
            continue;
        }
        buffer.erase(0, at);
        bufferStart += at;
        at = 0;
        const std::uint64_t end = bufferStart + buffer.size();
        const std::size_t more = static_cast<std::size_t>(
            std::min<std::uint64_t>(fileBytes - end, std::max(kScanChunk, kHeaderBytes + parsed.length)));
        const std::size_t had = buffer.size();
        buffer.resize(had + more);
        const ssize_t n = preadFully(fd, buffer.data() + had, more, end);
        if (n < 0) {
            scan.error = errno;
            return scan;
        }
        buffer.resize(had + static_cast<std::size_t>(n));
        if (n == 0) {
            break; // shorter than it was a moment ago: what is whole is kept
        }
    }
    if (scan.records == wanted && !scan.wantedOffset) {
        scan.wantedOffset = scan.soundBytes;
    }
    return scan;
}

std::optional<std::uint64_t> segmentNumber(std::string_view name) {
    if (name.size() != kSequenceDigits + kSegmentSuffix.size() || !name.ends_with(kSegmentSuffix)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const char* end = name.data() + kSequenceDigits;
    const auto result = std::from_chars(name.data(), end, value);
    if (result.ec != std::errc{} || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Creates `directory` and whatever of its parents is missing with the data directory's mode, as
// they lie inside it. Returns 0 or errno.
int makeDirectories(const std::string& directory) {
    for (std::size_t end = directory.find('/', 1);; end = directory.find('/', end + 1)) {
        const std::string part = directory.substr(0, end);
        if (::mkdir(part.c_str(), paths::kDataDirectoryMode & 0777) == 0) {
            // mkdir leaves out the setgid bit and applies the umask: set the mode whole.
            if (::chmod(part.c_str(), paths::kDataDirectoryMode) != 0) {
                return errno;
            }
        } else if (errno != EEXIST) {
            return errno;
        }
        if (end == std::string::npos) {
            break;
        }
    }
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0) {
        return errno;
    }
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

} // namespace

std::unique_ptr<SegmentedForwardQueue> SegmentedForwardQueue::open(const std::string& directory,
                                                                   Limits limits, std::string& error) {
    auto queue = std::make_unique<SegmentedForwardQueue>(directory, limits);
    if (!queue->load(error)) {
        return nullptr;
    }
    return queue;
}

SegmentedForwardQueue::SegmentedForwardQueue(std::string directory, Limits limits)
    : directory_(std::move(directory)), limits_(limits), lastKeep_(Clock::now()) {}

SegmentedForwardQueue::~SegmentedForwardQueue() = default;

std::string SegmentedForwardQueue::fileName(std::uint64_t sequence) {
    char name[kSequenceDigits + 1] = {};
    std::snprintf(name, sizeof name, "%020llu", static_cast<unsigned long long>(sequence));
    return std::string(name) + std::string(kSegmentSuffix);
}

std::string SegmentedForwardQueue::pathOf(std::uint64_t first) const {
    return directory_ + "/" + fileName(first);
}

bool SegmentedForwardQueue::load(std::string& error) {
    if (const int failure = makeDirectories(directory_); failure != 0) {
        error = "cannot create the directory " + directory_ + ": " + errorText(failure);
        return false;
    }
    if (::faccessat(AT_FDCWD, directory_.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0) {
        error = "cannot use the directory " + directory_ + ": " + errorText(errno);
        return false;
    }
    // One queue per directory: a second server on the same data directory, or a second opener in
    // this one, would write records under numbers the first one gives too.
    directoryLock_.reset(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directoryLock_ || ::flock(directoryLock_.get(), LOCK_EX | LOCK_NB) != 0) {
        error = "cannot use the directory " + directory_ + ": " +
                (errno == EWOULDBLOCK ? std::string("another queue has it open") : errorText(errno));
        return false;
    }
    std::uint64_t kept = 0;
    std::vector<std::uint64_t> firsts;
    if (!readKeptPosition(kept, error) || !listSegments(firsts, error)) {
        return false;
    }
    std::uint64_t end = 1; // past the last record any file holds
    std::vector<std::string> committedFiles;
    for (const std::uint64_t first : firsts) {
        if (!loadSegment(first, kept, end, committedFiles, error)) {
            return false;
        }
    }
    removeFiles(committedFiles);

    nextSequence_ = std::max(end, kept + 1);
    if (segments_.empty()) {
        committed_ = {nextSequence_, 0, nextSequence_};
    }
    committedSequence_ = kept;
    keptSequence_ = kept;
    reading_ = committed_;
    return true;
}

bool SegmentedForwardQueue::readKeptPosition(std::uint64_t& kept, std::string& error) {
    const std::string path = directory_ + "/" + kPositionFileName;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            return true;
        }
        error = "cannot read " + path + ": " + errorText(errno);
        return false;
    }
    char text[64] = {};
    const ssize_t n = preadFully(fd.get(), text, sizeof text - 1, 0);
    if (n < 0) {
        error = "cannot read " + path + ": " + errorText(errno);
        return false;
    }
    const auto result = std::from_chars(text, text + n, kept);
    if (result.ec != std::errc{} || (result.ptr != text + n && *result.ptr != '\n')) {
        kept = 0;
        note("the committed position in " + path + " is unreadable: every record left is delivered again");
    }
    return true;
}

bool SegmentedForwardQueue::listSegments(std::vector<std::uint64_t>& firsts, std::string& error) {
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(directory_.c_str()));
    if (!dir) {
        error = "cannot list the directory " + directory_ + ": " + errorText(errno);
        return false;
    }
    const std::string leftoverPrefix = std::string(".") + kPositionFileName + ".";
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            break;
        }
        const std::string_view name = entry->d_name;
        if (const auto first = segmentNumber(name)) {
            firsts.push_back(*first);
        } else if (name.starts_with(leftoverPrefix)) {
            // A position being replaced when the process ended.
            removeFiles({directory_ + "/" + std::string(name)});
        }
    }
    if (errno != 0) {
        error = "cannot list the directory " + directory_ + ": " + errorText(errno);
        return false;
    }
    std::sort(firsts.begin(), firsts.end());
    return true;
}

bool SegmentedForwardQueue::loadSegment(std::uint64_t first, std::uint64_t kept, std::uint64_t& end,
                                        std::vector<std::string>& committedFiles, std::string& error) {
    const std::string path = pathOf(first);
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        error = "cannot open " + path + ": " + errorText(errno);
        return false;
    }
    if (first < end) {
        error = path + " holds records that an older file holds too: move one of them away";
        return false;
    }
    const auto fileBytes = static_cast<std::uint64_t>(st.st_size);
    const Scan scan = scanSegment(fd.get(), fileBytes, kept + 1 > first ? kept + 1 - first : 0);
    if (scan.error != 0) {
        error = "cannot read " + path + ": " + errorText(scan.error);
        return false;
    }
    if (scan.soundBytes < fileBytes) {
        if (::ftruncate(fd.get(), static_cast<off_t>(scan.soundBytes)) != 0) {
            error = "cannot cut the damaged end of " + path + ": " + errorText(errno);
            return false;
        }
        note("cut " + std::to_string(fileBytes - scan.soundBytes) + " bytes from " + path + " after its " +
             std::to_string(scan.records) +
             " whole records: a record incomplete or failing its checksum, as a crash in the middle of a "
             "write leaves it");
    }
    if (scan.records > 0) {
        end = first + scan.records;
    }
    if (scan.records == 0 || first + scan.records - 1 <= kept) {
        committedFiles.push_back(path);
        return true;
    }
    if (segments_.empty()) {
        committed_ = scan.wantedOffset && first <= kept + 1 ? Position{first, *scan.wantedOffset, kept + 1}
                                                            : Position{first, 0, first};
    }
    segments_.push_back({first, scan.records, scan.soundBytes});
    diskBytes_ += scan.soundBytes;
    diskRecords_ += scan.records;
    return true;
}

bool SegmentedForwardQueue::append(const std::vector<std::string_view>& records, std::string& error) {
    std::string batch;
    const std::uint64_t dropped = encodeBatch(records, limits_.maxBytes, batch);
    const std::uint64_t count = records.size() - dropped;
    std::vector<std::string> doomed;
    bool written = true;
    {
        const std::lock_guard lock(mutex_);
        droppedRecords_ += dropped;
        if (count == 0) {
            return true;
        }
        while (!segments_.empty() && diskBytes_ + batch.size() > limits_.maxBytes) {
            dropOldestLocked(doomed);
        }
        if (!segments_.empty() && segments_.back().bytes > 0 &&
            segments_.back().bytes + batch.size() > limits_.fileBytes) {
            writeFd_.reset(); // full: the batch starts the next file
        }
        written = (writeFd_ || startSegmentLocked(error)) && writeLocked(batch, count, error);
        if (!written) {
            droppedRecords_ += count;
        }
    }
    if (written) {
        ready_.notify_one();
    }
    removeFiles(doomed);
    return written;
}

bool SegmentedForwardQueue::writeLocked(const std::string& batch, std::uint64_t count, std::string& error) {
    Segment& segment = segments_.back();
    if (const int failure = writeAll(writeFd_.get(), batch); failure != 0) {
        error = "cannot write to " + pathOf(segment.first) + ": " + errorText(failure);
        if (::ftruncate(writeFd_.get(), static_cast<off_t>(segment.bytes)) != 0) {
            // What was written in part stays past the file's whole records: never read, and cut at
            // the next open.
        }
        // The next batch starts a file of its own rather than write after a torn record.
        writeFd_.reset();
        if (segment.count == 0) {
            // Removed under the lock: the next batch's new file takes the same name.
            if (::unlink(pathOf(segment.first).c_str()) != 0 && errno != ENOENT) {
                const int cause = errno;
                noteLocked("cannot remove " + pathOf(segment.first) + ": " + errorText(cause));
            }
            segments_.pop_back();
        }
        return false;
    }
    segment.count += count;
    segment.bytes += batch.size();
    diskBytes_ += batch.size();
    diskRecords_ += count;
    nextSequence_ += count;
    return true;
}

bool SegmentedForwardQueue::startSegmentLocked(std::string& error) {
    const std::string path = pathOf(nextSequence_);
    UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, paths::kDataFileMode));
    if (!fd) {
        error = "cannot create " + path + ": " + errorText(errno);
        return false;
    }
    if (::fchmod(fd.get(), paths::kDataFileMode) != 0) {
        // Left narrower by the umask, never wider: the records are kept all the same.
    }
    segments_.push_back({nextSequence_, 0, 0});
    writeFd_ = std::move(fd);
    return true;
}

void SegmentedForwardQueue::dropOldestLocked(std::vector<std::string>& doomed) {
    const Segment oldest = segments_.front();
    droppedRecords_ += oldest.count - committedInLocked(oldest);
    diskBytes_ -= oldest.bytes;
    diskRecords_ -= oldest.count;
    if (segments_.size() == 1) {
        writeFd_.reset();
    }
    segments_.pop_front();
    doomed.push_back(pathOf(oldest.first));
}

std::uint64_t SegmentedForwardQueue::committedInLocked(const Segment& segment) const {
    if (committedSequence_ < segment.first) {
        return 0;
    }
    return std::min(committedSequence_ - segment.first + 1, segment.count);
}

bool SegmentedForwardQueue::hasUnreadLocked() const {
    return !segments_.empty() && reading_.sequence < nextSequence_;
}

const SegmentedForwardQueue::Segment* SegmentedForwardQueue::settleReadPositionLocked() {
    for (;;) {
        if (segments_.empty()) {
            reading_ = {nextSequence_, 0, nextSequence_};
            return nullptr;
        }
        const auto it =
            std::lower_bound(segments_.begin(), segments_.end(), reading_.segment,
                             [](const Segment& s, std::uint64_t first) { return s.first < first; });
        if (it == segments_.end()) {
            return nullptr;
        }
        if (it->first != reading_.segment) {
            // Its file went for the bound (counted there): on to the oldest file after it.
            reading_ = {it->first, 0, it->first};
            continue;
        }
        if (reading_.offset < it->bytes) {
            return &*it;
        }
        if (std::next(it) == segments_.end()) {
            return nullptr;
        }
        reading_ = {std::next(it)->first, 0, std::next(it)->first};
    }
}

void SegmentedForwardQueue::skipUnreadableLocked(const Segment& segment, const std::string& why) {
    if (segments_.empty() || segments_.front().first > segment.first) {
        return; // its file went for the bound meanwhile, its records counted there
    }
    const std::uint64_t end = segment.first + segment.count;
    droppedRecords_ += end - reading_.sequence;
    noteLocked("skipped " + std::to_string(end - reading_.sequence) + " records of " + pathOf(segment.first) +
               ": " + why);
    reading_ = {segment.first, segment.bytes, end};
}

std::string_view SegmentedForwardQueue::buffered(std::uint64_t segment, std::uint64_t offset) const {
    if (segment != bufferSegment_ || offset < bufferOffset_ || offset > bufferOffset_ + bufferFilled_) {
        return {};
    }
    const auto skip = static_cast<std::size_t>(offset - bufferOffset_);
    return {readBuffer_.data() + skip, bufferFilled_ - skip};
}

bool SegmentedForwardQueue::fillBuffer(std::uint64_t segment, std::uint64_t offset, std::size_t size,
                                       std::string& failure) {
    if (readBuffer_.size() < size) {
        readBuffer_.resize(size);
    }
    bufferFilled_ = 0;
    const ssize_t n = preadFully(readFd_.get(), readBuffer_.data(), size, offset);
    if (n < 0 || static_cast<std::size_t>(n) < size) {
        failure = n < 0 ? errorText(errno) : "the file is shorter than its records";
        return false;
    }
    bufferSegment_ = segment;
    bufferOffset_ = offset;
    bufferFilled_ = size;
    return true;
}

bool SegmentedForwardQueue::openReadSegmentLocked(Segment& segment) {
    const Segment* found = settleReadPositionLocked();
    if (found == nullptr) {
        return false;
    }
    segment = *found;
    if (readFd_ && readFdSegment_ == segment.first) {
        return true;
    }
    // Opened under the lock, so that its file is not removed in between.
    readFd_.reset(::open(pathOf(segment.first).c_str(), O_RDONLY | O_CLOEXEC));
    readFdSegment_ = segment.first;
    if (readFd_) {
        return true;
    }
    const int failure = errno;
    if (failure == EMFILE || failure == ENFILE || failure == ENOMEM) {
        // Out of descriptors or memory for now: read again later rather than lose.
        noteLocked("cannot open " + pathOf(segment.first) + ": " + errorText(failure));
    } else {
        skipUnreadableLocked(segment, errorText(failure));
    }
    return false;
}

std::vector<ForwardQueue::Record> SegmentedForwardQueue::read(std::size_t maxRecords, std::size_t maxBytes) {
    std::vector<Record> out;
    std::size_t bytesOut = 0;
    while (out.size() < maxRecords && bytesOut < maxBytes &&
           readSegment(out, maxRecords, maxBytes, bytesOut)) {
    }
    if (readBuffer_.size() > kReadChunkMax) {
        readBuffer_ = {}; // one very long record does not hold its memory for good
        bufferFilled_ = 0;
    }
    return out;
}

bool SegmentedForwardQueue::readSegment(std::vector<Record>& out, std::size_t maxRecords,
                                        std::size_t maxBytes, std::size_t& bytesOut) {
    Segment segment;
    {
        const std::lock_guard lock(mutex_);
        if (!openReadSegmentLocked(segment)) {
            return false;
        }
    }

    // The whole records the file held when we looked; a producer may be writing past them.
    const std::uint64_t end = segment.bytes;
    Position at = reading_;
    const std::uint64_t wanted = std::clamp<std::uint64_t>(
        std::min<std::uint64_t>(maxBytes - bytesOut, kReadChunkMax) +
            kHeaderBytes * std::min<std::uint64_t>(maxRecords - out.size(), kReadChunkMax),
        kReadChunkMin, kReadChunkMax);
    std::string failure;
    while (out.size() < maxRecords && bytesOut < maxBytes && at.offset < end) {
        const std::string_view view = buffered(segment.first, at.offset);
        const Parsed parsed = parseRecord(view, end - at.offset);
        if (parsed.kind == Parsed::Damaged) {
            failure = "a record there is damaged (its checksum or its length)";
            break;
        }
        if (parsed.kind == Parsed::NeedMore) {
            const auto size = static_cast<std::size_t>(
                std::min(end - at.offset, std::max<std::uint64_t>(wanted, kHeaderBytes + parsed.length)));
            if (!fillBuffer(segment.first, at.offset, size, failure)) {
                break;
            }
            continue;
        }
        out.push_back({at.sequence, std::string(view.substr(kHeaderBytes, parsed.length))});
        bytesOut += parsed.length;
        at = {at.segment, at.offset + kHeaderBytes + parsed.length, at.sequence + 1};
        marks_.push_back({out.back().sequence, at});
    }
    reading_ = at;
    if (!failure.empty()) {
        const std::lock_guard lock(mutex_);
        skipUnreadableLocked(segment, failure);
        return false;
    }
    return at.offset == end;
}

void SegmentedForwardQueue::commit(std::uint64_t sequence) {
    if (marks_.empty() || marks_.front().sequence > sequence) {
        return;
    }
    Mark last = marks_.front();
    while (!marks_.empty() && marks_.front().sequence <= sequence) {
        last = marks_.front();
        marks_.pop_front();
    }
    std::vector<std::string> doomed;
    {
        const std::lock_guard lock(mutex_);
        committedSequence_ = last.sequence;
        committed_ = last.after;
        // Every file whose records are all committed goes, but the one being written.
        while (!segments_.empty() && !(writeFd_ && segments_.size() == 1) &&
               committedInLocked(segments_.front()) == segments_.front().count) {
            diskBytes_ -= segments_.front().bytes;
            diskRecords_ -= segments_.front().count;
            doomed.push_back(pathOf(segments_.front().first));
            segments_.pop_front();
        }
    }
    removeFiles(doomed);
    keepIfDue();
}

void SegmentedForwardQueue::rewind() {
    marks_.clear();
    reading_ = committed_;
}

bool SegmentedForwardQueue::waitForRecords(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        // A consumer with nothing to do keeps its position, so that a restart repeats little.
        keepIfDue();
        std::unique_lock lock(mutex_);
        auto until = deadline;
        if (keptSequence_ != committedSequence_) {
            until = std::min(until, lastKeep_ + kKeepInterval);
        }
        if (ready_.wait_until(lock, until, [this] { return hasUnreadLocked(); })) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
    }
}

void SegmentedForwardQueue::sync() {
    if (keptSequence_ != committedSequence_) {
        keep();
    }
}

void SegmentedForwardQueue::keepIfDue() {
    if (keptSequence_ == committedSequence_) {
        return;
    }
    if (committedSequence_ - keptSequence_ >= kKeepEveryRecords ||
        Clock::now() - lastKeep_ >= kKeepInterval) {
        keep();
    }
}

void SegmentedForwardQueue::keep() {
    const std::string path = directory_ + "/" + kPositionFileName;
    const std::uint64_t sequence = committedSequence_;
    const int failure = replaceFileAtomically(path, std::to_string(sequence) + "\n",
                                              {.marker = ".", .mode = paths::kDataFileMode});
    lastKeep_ = Clock::now();
    if (failure == 0) {
        keptSequence_ = sequence;
        return;
    }
    const std::lock_guard lock(mutex_);
    noteLocked("cannot keep the committed position in " + path + ": " + errorText(failure));
}

ForwardQueue::Figures SegmentedForwardQueue::figures() const {
    const std::lock_guard lock(mutex_);
    Figures figures;
    figures.queuedRecords = diskRecords_;
    figures.queuedBytes = diskBytes_;
    figures.droppedRecords = droppedRecords_;
    if (!segments_.empty()) {
        figures.queuedRecords -= committedInLocked(segments_.front());
        if (committed_.segment == segments_.front().first) {
            figures.queuedBytes -= std::min(committed_.offset, segments_.front().bytes);
        }
    }
    return figures;
}

std::string SegmentedForwardQueue::takeProblems() {
    const std::lock_guard lock(mutex_);
    return std::exchange(problems_, {});
}

void SegmentedForwardQueue::note(const std::string& problem) {
    const std::lock_guard lock(mutex_);
    noteLocked(problem);
}

void SegmentedForwardQueue::noteLocked(const std::string& problem) {
    if (problems_.find(problem) != std::string::npos || problems_.size() + problem.size() > kMaxProblemText) {
        return;
    }
    if (!problems_.empty()) {
        problems_ += "; ";
    }
    problems_ += problem;
}

void SegmentedForwardQueue::removeFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            const int cause = errno;
            note("cannot remove " + path + ": " + errorText(cause));
        }
    }
}

} // namespace kp
