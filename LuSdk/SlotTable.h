// Fixed table of the handles of one kind of open thing (a login, a preview): hands out the
// lowest free handle and lets a close wait for the plug-in calls running on its handle.
#pragma once

#include <condition_variable>
#include <mutex>

// Life of a slot, so that no caller ever reaches a half-made or half-gone entry:
//   free   --Take-->   taken   (the handle is reserved before the plug-in is asked)
//   taken  --Fill-->   filled  (the plug-in agreed; only a filled slot is a valid handle)
//   filled --Close-->  taken   (invalid again at once; Close returns once the calls begun on
//                               the slot have ended, and only then is the plug-in told to let go)
//   taken  --Release-> free    (after the plug-in let go, or when it refused)
// Handles are 0..kSlots-1 and the lowest free one is handed out, so a closed handle is the
// next one given again.
//
// Threading: every member may be called from any thread, concurrently. The table's lock is a
// leaf: it is never held while a plug-in or the logger runs, and no other lock is taken under
// it. Close blocks while calls run on its slot, so it must not come from a thread that holds a
// Call on that same slot.
//
// |Entry| is what a call needs to reach the plug-in. Its `desc` member is non-null exactly
// while the slot is filled; Fill must be given a non-null one.
template <typename Entry, int kSlots>
class LuSlotTable {
public:
    static constexpr int kFull = kSlots;

    LuSlotTable() = default;
    LuSlotTable(const LuSlotTable&) = delete;
    LuSlotTable& operator=(const LuSlotTable&) = delete;

    // Lowest free slot, now taken; kFull when every slot is taken.
    int Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < kSlots; ++i) {
            if (!slots_[i].taken) {
                slots_[i].taken = true;
                return i;
            }
        }
        return kFull;
    }

    // Makes a slot returned by Take a valid handle.
    void Fill(int handle, const Entry& entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[handle].entry = entry;
    }

    // Frees a taken slot; a handle outside the table is ignored.
    void Release(int handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (handle >= 0 && handle < kSlots) slots_[handle] = Slot{};
    }

    // Empties a filled slot and waits until the calls running on it have ended; |entry|
    // receives what the slot held. False (and no wait) when |handle| is not valid, also for
    // the second of two closes racing on one handle. The slot stays taken until Release.
    bool Close(int handle, Entry* entry) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!Filled(handle)) return false;
        Slot& slot = slots_[handle];
        *entry = slot.entry;
        slot.entry.desc = nullptr;
        idle_.wait(lock, [&slot] { return slot.calls == 0; });
        return true;
    }

    // One plug-in call on a valid handle: while it lives, a Close of the handle waits.
    class Call {
    public:
        Call(LuSlotTable& table, int handle) : table_(table), handle_(handle) {
            std::lock_guard<std::mutex> lock(table_.mutex_);
            valid_ = table_.Filled(handle);
            if (!valid_) return;
            Slot& slot = table_.slots_[handle];
            entry_ = slot.entry;
            ++slot.calls;
        }
        ~Call() {
            if (!valid_) return;
            std::lock_guard<std::mutex> lock(table_.mutex_);
            if (--table_.slots_[handle_].calls == 0) table_.idle_.notify_all();
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        // False when the handle was not valid; the call must then not reach the plug-in.
        bool valid() const { return valid_; }
        // The slot's entry as it was when the call began.
        const Entry& entry() const { return entry_; }

    private:
        LuSlotTable& table_;
        const int handle_;
        bool valid_ = false;
        Entry entry_{};
    };

private:
    struct Slot {
        bool taken = false;
        Entry entry{};
        // Calls begun on the slot and not ended yet.
        int calls = 0;
    };

    // Caller holds mutex_.
    bool Filled(int handle) const {
        return handle >= 0 && handle < kSlots && slots_[handle].taken &&
               slots_[handle].entry.desc != nullptr;
    }

    // Guards slots_ (leaf lock, see above).
    std::mutex mutex_;
    // Notified under mutex_ when the last call on a slot ends; Close waits on it.
    std::condition_variable idle_;
    // Written by Take, Fill, Release, Close and Call, read by all of them, under mutex_.
    Slot slots_[kSlots];
};
