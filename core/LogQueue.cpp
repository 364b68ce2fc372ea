#include "core/LogQueue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// A new chunk's room; a batch that is larger gets a chunk of its own size.
constexpr size_t ChunkBytes = 1024 * 1024;
// Lent room shorter than this is given up for a new chunk: a worker's batch of a 64 KiB
// read is at most about 90 KiB without the hex view.
constexpr size_t LoanRoom = 256 * 1024;
// Chunks kept for reuse, so that a steady flood writes into memory it has used before
// instead of faulting in new pages.
constexpr size_t SpareChunkLimit = 4;

}  // namespace

size_t LogQueue::CountLines(std::string_view text)
{
    size_t lines = 0;
    for (const char* at = text.data(), *end = text.data() + text.size();
         (at = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)))) != nullptr; ++at)
        ++lines;
    return lines;
}

// The sink base is given two static functions, which get the queue back as a LogSink reference.
// The first reader starts at position 0, so it sees entries from the very first one.
LogQueue::LogQueue() : LogSink(&LogQueue::Write, &LogQueue::Add)
{
    Readers.push_back(std::make_shared<PendingLog>(LogReader::First, 0));
}

void LogQueue::Write(LogSink& sink, const char* format, va_list arguments)
{
    // Formatting and line-break conversion stay outside the lock.
    LogEntries entry(sink);
    entry.VPrint(format, arguments);
    entry.MoveTo(sink);
}

// Appends whole entries as one step under LogLock, so batches of different threads never
// interleave. When every reader has stopped, nothing is stored and AppendedBytes stands still.
void LogQueue::Add(LogSink& sink, std::string_view entries, size_t lines)
{
    if (entries.empty())
        return;
    LogQueue& queue = static_cast<LogQueue&>(sink);
    std::unique_lock<std::mutex> lock(queue.LogLock);
    const auto& readers = queue.Readers;
    if (std::any_of(readers.begin(), readers.end(), [](const auto& reader) { return !reader->Stopped(); })) {
        // Runs before AppendedBytes grows, since afterwards no reader would look empty. A reader
        // that already has bytes pending needs no signal: its wait checks for them before it
        // sleeps.
        for (const std::shared_ptr<PendingLog>& reader : readers)
            if (!reader->Stopped() && queue.PendingBytes(*reader) == 0)
                reader->Appended.notify_one();  // a waiting reader looks once the lock is free
        // Entries built in lent room are where they belong already.
        Chunk* chunk = nullptr;
        if (queue.InLentRoom(entries.data())) {
            chunk = &queue.LentChunkAtEnd();
        } else {
            chunk = &queue.ChunkWithRoomFor(entries.size());
            std::memcpy(chunk->Bytes + chunk->Size, entries.data(), entries.size());
        }
        // The bytes are in place by now; raising Size and AppendedBytes together makes them
        // pending for every reader that has not stopped.
        chunk->Size += entries.size();
        chunk->Lines += lines;
        queue.AppendedBytes += entries.size();
        for (const std::shared_ptr<PendingLog>& reader : readers) {
            if (reader->Stopped())
                continue;
            reader->Lines += lines;
            queue.KeepNewestPart(*reader, false);
        }
        queue.DropTakenChunks();
    }
    queue.AfterAppend(lock);
}

// Tries the last chunk, then the free end of the block others last copied into, then a new block.
// A lent last chunk is passed over even when it has room, because its free end is being written by
// the loan's thread without the lock.
LogQueue::Chunk& LogQueue::ChunkWithRoomFor(size_t bytes)
{
    if (!Chunks.empty() && Chunks.back() != LentChunk && Chunks.back()->Capacity - Chunks.back()->Size >= bytes)
        return *Chunks.back();
    if (CopiedInto && CopiedInto->Capacity - CopiedInto->Size >= bytes)
        CopiedInto = Chunk::Behind(*CopiedInto);  // the lent chunk came between
    else
        CopiedInto = NewChunk(bytes);
    // Add raises AppendedBytes only after this call, so the value is still the position of the
    // batch's first byte.
    CopiedInto->Start = AppendedBytes;
    Chunks.push_back(CopiedInto);
    return *CopiedInto;
}

// The continuation starts exactly behind the old chunk's last byte, which is where the batch was
// built, so the entries need not move.
LogQueue::Chunk& LogQueue::LentChunkAtEnd()
{
    if (Chunks.empty() || Chunks.back() != LentChunk) {
        if (LentChunk->Size > 0)  // others appended behind it
            LentChunk = Chunk::Behind(*LentChunk);
        LentChunk->Start = AppendedBytes;
        Chunks.push_back(LentChunk);
    }
    return *LentChunk;
}

std::shared_ptr<LogQueue::Chunk> LogQueue::NewChunk(size_t bytes)
{
    // Spare chunks are all exactly ChunkBytes large, so a bigger batch cannot use one. Start keeps
    // its old value until the chunk joins the queue.
    if (bytes > ChunkBytes || SpareChunks.empty())
        return std::make_shared<Chunk>(std::max(ChunkBytes, bytes));
    std::shared_ptr<Chunk> chunk = std::move(SpareChunks.back());
    SpareChunks.pop_back();
    chunk->Size = 0;
    chunk->Lines = 0;
    return chunk;
}

// The entries must begin precisely at the free end; any other address means that they have to be
// copied.
bool LogQueue::InLentRoom(const char* at) const
{
    return LentChunk && at == LentChunk->Bytes + LentChunk->Size;
}

LogQueue::Loan::Loan(LogQueue& queue, LogEntries& batch) : Queue(queue), Batch(batch)
{
    const std::lock_guard<std::mutex> lock(Queue.LogLock);
    if (Queue.LentChunk)
        return;
    Holds = true;
    Renew();
}

// The batch moves its entries out before the queue lets go of the chunk, since that may free the
// memory they lie in.
LogQueue::Loan::~Loan()
{
    if (!Holds)
        return;
    const std::lock_guard<std::mutex> lock(Queue.LogLock);
    Batch.BuildInOwnMemory();
    Queue.LentChunk.reset();
}

// MoveTo takes LogLock itself in Add, and may wait there for a slow reader, so the lock for Renew
// can be taken only afterwards.
void LogQueue::Loan::Append()
{
    Batch.MoveTo(Queue);
    if (!Holds)
        return;
    const std::lock_guard<std::mutex> lock(Queue.LogLock);
    Renew();
}

void LogQueue::Loan::Renew()
{
    // Room is kept while the batch still builds at the free end and 256 KiB are left, so a fresh 1
    // MiB block is replaced once more than 768 KiB of it are used.
    const char* const next = Batch.Built().data();
    if (Queue.InLentRoom(next) && Queue.LentChunk->Capacity - Queue.LentChunk->Size >= LoanRoom)
        return;
    // The batch is empty: it gives up the old room without a copy.
    Batch.BuildInOwnMemory();
    // A block of its own, which nobody else appends into.
    Queue.LentChunk = Queue.NewChunk(ChunkBytes);
    Batch.BuildIn(Queue.LentChunk->Bytes, Queue.LentChunk->Capacity);
}

// A stopped reader's end is fixed: with 500 bytes appended, a stop at 400 and a position of 300,
// 100 bytes are pending.
size_t LogQueue::PendingBytes(const PendingLog& pending) const
{
    return size_t(std::min(AppendedBytes, pending.StoppedAt) - pending.Position);
}

bool LogQueue::IsFull(const PendingLog& pending) const
{
    // A stopped reader takes nothing new, so waiting for it holds the printers back for
    // nothing while its drain lasts.
    return pending.Delivery == LogDelivery::EveryEntry && !pending.Stopped() && PendingBytes(pending) > PendingLimit;
}

void LogQueue::KeepNewestPart(PendingLog& pending, bool beforeTake)
{
    // After an append, dropping waits until twice the part is pending, so that each byte is
    // looked at a few times at most; a take gets no more than the part.
    const NewestPartLimits newest = pending.Newest;
    // With limits of 3000 bytes and 100 lines, an append drops nothing until more than 6000 bytes
    // or 200 lines are pending; a take trims as soon as 3000 or 100 is passed.
    const size_t slack = beforeTake ? 1 : 2;
    if (pending.Delivery != LogDelivery::NewestPart ||
        (PendingBytes(pending) <= slack * newest.Bytes && pending.Lines <= slack * newest.Lines))
        return;
    // From the newest chunk back to the one in which the part begins; the chunk before
    // each ends with a whole entry.
    size_t bytesAfter = 0;
    size_t linesAfter = 0;
    for (size_t i = Chunks.size(); i-- > 0 && Chunks[i]->End() > pending.Position;) {
        const Chunk& chunk = *Chunks[i];
        const uint64_t from = std::max(chunk.Start, pending.Position);
        const std::string_view text(chunk.Bytes + (from - chunk.Start), size_t(chunk.End() - from));
        // The chunk's own count holds only when all of it is pending; a chunk taken or trimmed in
        // part is counted again from the reader's position.
        const size_t lines = from == chunk.Start ? chunk.Lines : CountLines(text);
        if (bytesAfter + text.size() > newest.Bytes || linesAfter + lines > newest.Lines) {
            const NewestPartStart start =
                FindNewestPart(text, lines, {newest.Bytes - bytesAfter, newest.Lines - linesAfter});
            const size_t kept = linesAfter + lines - start.DroppedLines;
            // Lines in older chunks that the loop never reached count as dropped too. With chunks
            // of 50, 140 and 60 lines and a limit of 100 lines, the newest 60 fit, 100 of the 140
            // go, kept is 100 and 150 are counted.
            pending.DroppedLines += pending.Lines - kept;
            pending.Lines = kept;
            pending.Position = from + start.Offset;
            return;
        }
        bytesAfter += text.size();
        linesAfter += lines;
    }
}

void LogQueue::DropTakenChunks()
{
    // Readers with nothing pending are left out, because one that stopped and took everything
    // stays at its stop position and would otherwise hold all later chunks.
    uint64_t needed = AppendedBytes;
    for (const std::shared_ptr<PendingLog>& reader : Readers)
        if (PendingBytes(*reader) > 0)
            needed = std::min(needed, reader->Position);
    // The last chunk stays for what comes next.
    while (Chunks.size() > 1 && Chunks.front()->End() <= needed) {
        // CopiedInto is cleared first because its reference would keep the use count above one,
        // and no append may go on in a chunk that has left the queue. A chunk still held by a
        // piece is freed with that piece instead of becoming a spare.
        std::shared_ptr<Chunk>& oldest = Chunks.front();
        if (oldest == CopiedInto)
            CopiedInto.reset();
        // Only a whole block that no reader or other chunk holds may be written again;
        // readers give their pieces back under the lock, so that their reads come before
        // the next writes.
        if (oldest.use_count() == 1 && oldest->Block.use_count() == 1 && oldest->Capacity == ChunkBytes &&
            SpareChunks.size() < SpareChunkLimit)
            SpareChunks.push_back(std::move(oldest));
        Chunks.pop_front();
    }
}

// Finds the first chunk that starts behind position and steps back one: with starts 0, 100 and
// 250, position 100 gives index 1. The position must not lie before the oldest chunk, or the
// subtraction wraps.
size_t LogQueue::ChunkAt(uint64_t position) const
{
    const auto after = std::upper_bound(Chunks.begin(), Chunks.end(), position,
                                        [](uint64_t at, const std::shared_ptr<Chunk>& chunk) { return at < chunk->Start; });
    return size_t(after - Chunks.begin()) - 1;
}

// With position 0, line feeds at 39, 89 and 129 and a limit of 100, the search back from byte 99
// finds 89 and returns 90. With a limit of 30 it finds none and returns 40, past the limit. A
// limit of 0 takes everything.
uint64_t LogQueue::EndOfFirstEntries(const PendingLog& pending, size_t limit) const
{
    const uint64_t end = std::min(AppendedBytes, pending.StoppedAt);
    if (end - pending.Position <= limit || limit == 0)
        return end;
    const uint64_t cut = pending.Position + limit;  // the first byte that does not fit
    // Looks up the last byte that fits, not the cut itself, so that a cut on a chunk border ends
    // with the earlier chunk whole.
    const Chunk& chunk = *Chunks[ChunkAt(cut - 1)];
    const uint64_t from = std::max(chunk.Start, pending.Position);
    const std::string_view text(chunk.Bytes + (from - chunk.Start), size_t(chunk.End() - from));
    const size_t lineFeed = text.rfind('\n', size_t(cut - from) - 1);
    if (lineFeed != std::string_view::npos)
        return from + lineFeed + 1;
    if (from > pending.Position)
        return from;  // the chunk before ends with a whole entry
    // The first entry alone is longer than the limit.
    return from + text.find('\n') + 1;
}

std::vector<LogQueue::Piece> LogQueue::TakeUpTo(PendingLog& pending, uint64_t end)
{
    std::vector<Piece> pieces;
    if (pending.Position >= end)
        return pieces;
    for (size_t i = ChunkAt(pending.Position); pending.Position < end; ++i) {
        const std::shared_ptr<Chunk>& chunk = Chunks[i];
        const uint64_t to = std::min(end, chunk->End());
        pieces.push_back({chunk, size_t(pending.Position - chunk->Start), size_t(to - pending.Position)});
        pending.Position = to;
    }
    return pieces;
}

// The caller passes LogLock held and gets it back released. A reader removed while it waited takes
// nothing, as the chunks at its position may be gone.
LogQueue::PiecesTaken LogQueue::Take(std::unique_lock<std::mutex>& lock, PendingLog& pending, size_t limit)
{
    std::vector<Piece> pieces;
    if (!pending.Removed) {
        KeepNewestPart(pending, true);
        const uint64_t end = EndOfFirstEntries(pending, limit);
        // Taking everything sets the line count to zero without scanning the text; only a partial
        // take has to count what it took.
        const bool all = end == std::min(AppendedBytes, pending.StoppedAt);
        pieces = TakeUpTo(pending, end);
        if (all) {
            pending.Lines = 0;
        } else {
            for (const Piece& piece : pieces)
                pending.Lines -= CountLines(piece.Text());
        }
        DropTakenChunks();
        Taken.notify_all();
    }
    // The result's destructor locks LogLock again, so returning with it held would deadlock.
    lock.unlock();
    return PiecesTaken(*this, std::move(pieces));
}

LogQueue::PiecesTaken::~PiecesTaken()
{
    if (Pieces.empty())
        return;
    const std::lock_guard<std::mutex> lock(Queue.LogLock);
    Pieces.clear();
}

std::string LogQueue::PiecesTaken::Joined() const
{
    size_t length = 0;
    for (const Piece& piece : Pieces)
        length += piece.Length;
    std::string text;
    text.reserve(length);
    for (const Piece& piece : Pieces)
        text += piece.Text();
    return text;
}

bool LogQueue::AnyReaderFull() const
{
    return std::any_of(Readers.begin(), Readers.end(), [this](const auto& reader) { return IsFull(*reader); });
}

// The batch is already stored, so pending text can pass the limit by one batch: 90 KiB on top of
// 1000 KiB goes in whole, and then the thread waits until no EveryEntry reader is above 1024 KiB.
void LogQueue::AfterAppend(std::unique_lock<std::mutex>& lock)
{
    if (!WaitingAllowed || std::this_thread::get_id() == Owner || !AnyReaderFull())
        return;
    Taken.wait(lock, [&] { return !WaitingAllowed || !AnyReaderFull(); });
}

std::shared_ptr<LogQueue::PendingLog> LogQueue::Find(LogReader reader) const
{
    for (const std::shared_ptr<PendingLog>& pending : Readers)
        if (pending->Id == reader)
            return pending;
    return nullptr;
}

// Starting at AppendedBytes leaves out everything printed earlier.
LogReader LogQueue::AddReader()
{
    const std::lock_guard<std::mutex> lock(LogLock);
    const LogReader reader = LogReader(NextReader++);
    Readers.push_back(std::make_shared<PendingLog>(reader, AppendedBytes));
    return reader;
}

// Removing a reader twice does nothing the second time, which LogFile relies on when a write has
// failed.
void LogQueue::RemoveReader(LogReader reader)
{
    if (reader == LogReader::First)
        return;
    const std::lock_guard<std::mutex> lock(LogLock);
    const auto found = std::find_if(Readers.begin(), Readers.end(), [reader](const auto& pending) {
        return pending->Id == reader;
    });
    if (found == Readers.end())
        return;
    (*found)->Removed = true;
    (*found)->Appended.notify_all();
    Readers.erase(found);
    // Comes after the erase, since the removed reader's position would still hold its chunks.
    DropTakenChunks();
    Taken.notify_all();
}

// For "aa\nbb\ncc\n" and a limit of 4 bytes, the search back from index 4 finds the feed at 2, so
// the part begins at 3 and keeps 6 bytes: the line in which the limit falls stays whole. A limit
// of 1 line moves the start to 6. The given line count must match the text, or the second search
// runs off its end.
LogQueue::NewestPartStart LogQueue::FindNewestPart(std::string_view text, size_t lines, NewestPartLimits newest)
{
    NewestPartStart start;
    // Lines in front of the last `Bytes` bytes...
    if (text.size() > newest.Bytes) {
        const size_t lineFeed = text.rfind('\n', text.size() - newest.Bytes - 1);
        if (lineFeed != std::string_view::npos)
            start.Offset = lineFeed + 1;
    }
    // ... or in front of the last `Lines` lines, whichever drops more.
    if (lines > newest.Lines) {
        size_t offset = 0;
        for (size_t i = lines - newest.Lines; i > 0; --i)
            offset = text.find('\n', offset) + 1;
        start.Offset = std::max(start.Offset, offset);
    }
    start.DroppedLines = CountLines(text.substr(0, start.Offset));
    return start;
}

void LogQueue::SetDelivery(LogDelivery delivery, NewestPartLimits newest)
{
    std::unique_lock<std::mutex> lock(LogLock);
    PendingLog& first = *Readers.front();
    first.Delivery = delivery;
    first.Newest = newest;
    // A reader switched to NewestPart no longer counts as full, so threads waiting for it must
    // look again.
    Taken.notify_all();
}

uint64_t LogQueue::TakeDroppedLines()
{
    const std::lock_guard<std::mutex> lock(LogLock);
    return std::exchange(Readers.front()->DroppedLines, 0);
}

void LogQueue::AllowWaiting(bool allowed)
{
    const std::lock_guard<std::mutex> lock(LogLock);
    WaitingAllowed = allowed;
    Taken.notify_all();
}

std::string LogQueue::FormatEntry(const char* format, va_list arguments)
{
    LogEntries entry;
    entry.VPrint(format, arguments);
    return std::string(entry.Built());
}

std::string LogQueue::TakePending(LogReader reader, size_t limit)
{
    std::unique_lock<std::mutex> lock(LogLock);
    const std::shared_ptr<PendingLog> pending = Find(reader);
    return pending ? Take(lock, *pending, limit).Joined() : std::string();
}

std::string LogQueue::WaitAndTakePending(LogReader reader, size_t limit)
{
    return WaitAndTake(reader, limit).Joined();
}

// The handler runs without LogLock, and its bytes already count as taken, so printing threads can
// go on while it writes. The chunks are held until it has seen every piece.
size_t LogQueue::WaitAndTakePieces(LogReader reader, const PieceHandler& each)
{
    size_t taken = 0;
    const PiecesTaken pieces = WaitAndTake(reader, std::string::npos);
    for (const Piece& piece : pieces.Get()) {
        each(piece.Text());
        taken += piece.Length;
    }
    return taken;
}

LogQueue::PiecesTaken LogQueue::WaitAndTake(LogReader reader, size_t limit)
{
    std::unique_lock<std::mutex> lock(LogLock);
    const std::shared_ptr<PendingLog> pending = Find(reader);
    if (!pending)
        return PiecesTaken(*this, {});
    pending->Appended.wait(lock, [&] { return PendingBytes(*pending) > 0 || pending->Stopped() || pending->Removed; });
    return Take(lock, *pending, limit);
}

size_t LogQueue::PendingSize()
{
    const std::lock_guard<std::mutex> lock(LogLock);
    return PendingBytes(*Readers.front());
}

size_t LogQueue::LargestEveryEntryPending()
{
    const std::lock_guard<std::mutex> lock(LogLock);
    size_t largest = 0;
    for (const std::shared_ptr<PendingLog>& reader : Readers)
        if (reader->Delivery == LogDelivery::EveryEntry)
            largest = std::max(largest, PendingBytes(*reader));
    return largest;
}

void LogQueue::StopWaitingForPending(LogReader reader)
{
    const std::lock_guard<std::mutex> lock(LogLock);
    if (const std::shared_ptr<PendingLog> pending = Find(reader)) {
        if (!pending->Stopped())
            pending->StoppedAt = AppendedBytes;
        pending->Appended.notify_all();
        Taken.notify_all();  // printers that waited for this reader go on
    }
}
