#pragma once
// The log queue: entries formatted on any thread and collected, whole, under LogLock, for
// each of its readers until that reader takes them. The first reader is the front end's
// (the window's pane takes on its timer, the terminal's writer on a thread of its own);
// more can be added, such as a log file. Each reader has its own pending text, delivery and
// dropped count, and gets every entry appended while it is there, in the same order.
//
// Owner and threads: the thread that constructs the queue is the owner's. Print, VPrint and
// Append may be called on any thread; each reader takes on one thread of its choice.
//
// Delivery: a reader that must get every entry (EveryEntry, the default) gets each one,
// in order, exactly once, with flow control: a thread other than the owner's that finds
// more than PendingLimit bytes pending for any such reader waits after its append until
// that reader has taken them (or is removed). A peer that floods the program is then
// slowed down by TCP itself instead of filling memory. The owner's thread never waits. A
// reader that shows only the newest part of the log (NewestPart, the pane) lets nobody
// wait: the queue drops its oldest whole lines once more is pending than that part needs,
// and counts them.

#include "core/LogEntries.h"
#include "core/LogSink.h"

#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

enum class LogDelivery { EveryEntry, NewestPart };

// A reader of the queue. First is the front end's, always there; AddReader gives others.
enum class LogReader : uint32_t { First = 0 };

// How much of the newest log a NewestPart consumer needs: the lines dropped in front of it
// are those that the consumer would drop anyway once it had taken everything. A consumer
// that keeps c characters and l lines needs 3c + 3 bytes (a character may take three bytes
// of UTF-8, a line break two) or l + 1 lines, whichever is reached first.
struct NewestPartLimits {
    size_t Bytes = 0;
    size_t Lines = 0;
};

class LogQueue : public LogSink {
public:
    static constexpr size_t PendingLimit = 1024 * 1024;
    // Most characters of formatted output kept for one entry.
    static constexpr size_t EntryLimit = LogEntries::EntryLimit;

    LogQueue();

    // The form entries take from now on (Text at first): for the owner before any other
    // thread prints, as the entries already in the queue keep theirs.
    using LogSink::SetFormat;

    // Print and VPrint (the sink's) format one entry and append it to PendingLog; Append
    // appends whole formatted entries (a LogEntries batch) under one lock. Any thread.
    // The entry text Print makes: cut and marked, CRs dropped, LF as CR LF, final CR LF.
    static std::string FormatEntry(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

    // Room in the queue's own memory lent to a batch, so that the entries built there are
    // appended without a copy: the worker's batch, whose copy into the queue would cost as
    // much as building it. The room is a block of memory nobody else appends into: entries
    // other threads append meanwhile go into blocks of their own and come before the
    // batch's. One loan at a time: a second one lends nothing, and its batch builds in its
    // own memory. A loan lives on its batch's thread, within the queue's lifetime.
    class Loan {
    public:
        // The batch empty.
        Loan(LogQueue& queue, LogEntries& batch);
        // The batch keeps its entries, in its own memory.
        ~Loan();
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;

        // Moves the batch's entries into the queue, as batch.MoveTo(queue) does, and lends
        // it new room when what it has left is short.
        void Append();

    private:
        // Under LogLock.
        void Renew();

        LogQueue& Queue;
        LogEntries& Batch;
        bool Holds = false;  // the queue's lent chunk is this loan's
    };

    // The calls without a reader are the first reader's.

    // How the first reader takes the log; NewestPart with the part it needs. Any thread.
    void SetDelivery(LogDelivery delivery, NewestPartLimits newest = {});

    // A new EveryEntry reader, which gets every entry appended from now on. Any thread.
    LogReader AddReader();
    // Ends the reader: its pending text goes, every wait for it or of it ends, and its
    // calls find nothing from then on. The first reader stays. Any thread.
    void RemoveReader(LogReader reader);

    // Takes and empties the reader's pending text.
    std::string TakePending() { return TakePending(LogReader::First, std::string::npos); }
    // Takes the whole entries at the front of the pending text that fit into limit bytes,
    // or the first entry when even that does not fit.
    std::string TakePending(size_t limit) { return TakePending(LogReader::First, limit); }
    std::string TakePending(LogReader reader, size_t limit = std::string::npos);
    // For a reader on a thread of its own: waits until something is pending or waiting
    // has been stopped, then takes as TakePending(limit) does. Empty only once stopped (or
    // removed) and everything has been taken.
    std::string WaitAndTakePending(size_t limit = std::string::npos)
    {
        return WaitAndTakePending(LogReader::First, limit);
    }
    std::string WaitAndTakePending(LogReader reader, size_t limit = std::string::npos);
    // The same without a copy: hands all that is pending to `each` in pieces of whole
    // entries, oldest first, that are the queue's own memory and valid during the call.
    // The bytes taken; 0 only once stopped (or removed) and everything has been taken.
    using PieceHandler = std::function<void(std::string_view entries)>;
    size_t WaitAndTakePieces(LogReader reader, const PieceHandler& each);
    // Ends every WaitAndTakePending of the reader, now and later; entries appended from
    // now on no longer reach it, so that it can take what is pending and end. Any thread.
    void StopWaitingForPending() { StopWaitingForPending(LogReader::First); }
    void StopWaitingForPending(LogReader reader);
    // Lines dropped from the first reader's pending text (NewestPart) since the last call.
    uint64_t TakeDroppedLines();

    // The bytes pending now for the first reader. Any thread.
    size_t PendingSize();
    // The most bytes pending now for any EveryEntry reader, the measure of back-pressure.
    // Any thread.
    size_t LargestEveryEntryPending();

    // Ends every wait for the readers, now and (allowed false) until allowed again; for
    // the times the owner's thread stops consuming, as when it waits for a printing thread.
    void AllowWaiting(bool allowed);

    // Where the newest part that limits ask for begins in text (whole lines, lines of
    // them): the start of a line, 0 when all of it is needed.
    struct NewestPartStart {
        size_t Offset = 0;
        size_t DroppedLines = 0;
    };
    static NewestPartStart FindNewestPart(std::string_view text, size_t lines, NewestPartLimits newest);
    // The line feeds in text.
    static size_t CountLines(std::string_view text);

private:
    // Entries are kept once, in chunks that every reader reads from: a printing thread
    // copies a batch once at most, whatever the readers, and dropping a NewestPart reader's
    // oldest lines moves a position instead of text. A chunk holds whole entries; its bytes
    // are written once, behind every reader's end, and never moved, so that a reader copies
    // what it takes after the lock is free. They are written under LogLock, or in lent room
    // (Loan), where nobody looks before they are appended under it.
    //
    // A chunk is a stretch of a block of memory. While one thread's entries go into lent
    // room and other threads' into a block of their own, each continues its block in a
    // new chunk whenever the other came between, so that taking turns wastes no room.
    struct Chunk {
        // A block of its own.
        explicit Chunk(size_t capacity) : Chunk(std::shared_ptr<char[]>(new char[capacity]), 0, capacity) {}
        // `capacity` bytes of a block from `offset` on.
        Chunk(std::shared_ptr<char[]> block, size_t offset, size_t capacity)
            : Block(std::move(block)), Bytes(Block.get() + offset), Capacity(capacity)
        {
        }
        Chunk(const Chunk&) = delete;
        Chunk& operator=(const Chunk&) = delete;
        // A new chunk in the rest of before's block, behind its bytes.
        static std::shared_ptr<Chunk> Behind(const Chunk& before)
        {
            return std::make_shared<Chunk>(before.Block, size_t(before.Bytes + before.Size - before.Block.get()),
                                           before.Capacity - before.Size);
        }
        const std::shared_ptr<char[]> Block;
        char* const Bytes;
        const size_t Capacity;
        uint64_t Start = 0;  // where its first byte lies in everything appended; LogLock
        size_t Size = 0;     // LogLock
        size_t Lines = 0;    // line feeds in it; LogLock
        uint64_t End() const { return Start + Size; }
    };
    // Part of a chunk that a reader takes, read after the lock is free.
    struct Piece {
        std::shared_ptr<const Chunk> From;
        size_t Offset = 0;
        size_t Length = 0;
        std::string_view Text() const { return {From->Bytes + Offset, Length}; }
    };
    // One reader's side of the queue; every member guarded by LogLock.
    struct PendingLog {
        explicit PendingLog(LogReader id, uint64_t position) : Id(id), Position(position) {}
        const LogReader Id;
        uint64_t Position;              // what it has taken or dropped ends here
        uint64_t StoppedAt = UINT64_MAX;  // takes nothing appended from here on
        size_t Lines = 0;               // line feeds pending
        uint64_t DroppedLines = 0;
        LogDelivery Delivery = LogDelivery::EveryEntry;
        NewestPartLimits Newest;
        bool Removed = false;
        std::condition_variable Appended;  // something pending, or stopped, or removed
        bool Stopped() const { return StoppedAt != UINT64_MAX; }
    };

    static void Write(LogSink& sink, const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));
    static void Add(LogSink& sink, std::string_view entries, size_t lines);
    // Under LogLock: the last chunk, or a new one when that has no room for bytes more or
    // is lent; a new one goes on in the block others last copied into, if it has room.
    Chunk& ChunkWithRoomFor(size_t bytes);
    // Under LogLock: the lent chunk as the last one, for entries built in its room; a new
    // one in the rest of its block when others appended behind it.
    Chunk& LentChunkAtEnd();
    // Under LogLock: an empty chunk of at least `bytes`, a spare one when there is one; not
    // yet among Chunks.
    std::shared_ptr<Chunk> NewChunk(size_t bytes);
    // Under LogLock: whether entries built at `at` are in the lent room, which takes them
    // as they are.
    bool InLentRoom(const char* at) const;
    // Under LogLock: the bytes pending for the reader.
    size_t PendingBytes(const PendingLog& pending) const;
    // Under LogLock: whether a printing thread must wait for the reader.
    bool IsFull(const PendingLog& pending) const;
    bool AnyReaderFull() const;
    // Under LogLock, after an append or before a take: drops what a NewestPart reader
    // does not need.
    void KeepNewestPart(PendingLog& pending, bool beforeTake);
    // Under LogLock: lets go of the chunks that no reader needs any more.
    void DropTakenChunks();
    // Under LogLock: the reader's pending text up to `end`, as pieces; the reader then
    // stands at end.
    std::vector<Piece> TakeUpTo(PendingLog& pending, uint64_t end);
    // Where the whole entries at the front of the reader's pending text that fit into limit
    // bytes end (or the first entry, when even that does not fit). Under LogLock.
    uint64_t EndOfFirstEntries(const PendingLog& pending, size_t limit) const;
    // The index of the chunk that holds the byte at position. Under LogLock.
    size_t ChunkAt(uint64_t position) const;
    // What a take hands out: pieces whose bytes stay as they are while the printing
    // threads append behind them. They are given back under LogLock, so that a chunk is
    // used again only after its readers are seen to be done with it.
    class PiecesTaken {
    public:
        PiecesTaken(LogQueue& queue, std::vector<Piece> pieces) : Queue(queue), Pieces(std::move(pieces)) {}
        ~PiecesTaken();
        PiecesTaken(const PiecesTaken&) = delete;
        PiecesTaken& operator=(const PiecesTaken&) = delete;
        const std::vector<Piece>& Get() const { return Pieces; }
        std::string Joined() const;

    private:
        LogQueue& Queue;
        std::vector<Piece> Pieces;
    };
    // Takes as TakePending(reader, limit) does, as pieces, and releases the lock.
    PiecesTaken Take(std::unique_lock<std::mutex>& lock, PendingLog& pending, size_t limit);
    PiecesTaken WaitAndTake(LogReader reader, size_t limit);
    // Under LogLock, after an append: waits while an EveryEntry reader is full.
    void AfterAppend(std::unique_lock<std::mutex>& lock);
    // The reader under LogLock; null once removed (or never added).
    std::shared_ptr<PendingLog> Find(LogReader reader) const;

    std::mutex LogLock;
    // The chunks from the oldest any reader needs on; the last one takes what comes next.
    // Guarded by LogLock, as are the members down to WaitingAllowed.
    std::deque<std::shared_ptr<Chunk>> Chunks;
    std::vector<std::shared_ptr<Chunk>> SpareChunks;  // given back, for the next chunks
    // The chunk whose free end is lent (Loan), while a loan lasts; it joins Chunks with its
    // first bytes. Nobody else appends into its block.
    std::shared_ptr<Chunk> LentChunk;
    // The chunk the entries of others went into last, while it is among Chunks.
    std::shared_ptr<Chunk> CopiedInto;
    uint64_t AppendedBytes = 0;  // since the start; chunk and reader positions count from there
    // The first reader first; shared with a reader's waiting thread, so that a removal
    // cannot pull its condition from under it.
    std::vector<std::shared_ptr<PendingLog>> Readers;
    uint32_t NextReader = 1;
    std::condition_variable Taken;   // a reader took, went or changed its delivery
    bool WaitingAllowed = true;
    const std::thread::id Owner = std::this_thread::get_id();
};
