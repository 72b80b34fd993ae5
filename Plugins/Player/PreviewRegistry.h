// The running previews of one device plug-in, by the ids handed to the display program.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "LuDevicePlugin.h"

class Player;

// Hands out preview ids (kFirstId, then increasing) and finds a preview for a window event
// or a stop. A lookup copies the entry's shared pointer and releases the registry lock at
// once, so a window event on one preview never waits for another preview's event; each
// preview's own lock makes a stop of that preview wait for its running event, and an event
// after the stop finds nothing.
//
// Threads: every call may come from any thread (starts and stops from the display program's
// workers, window events from its GUI thread).
//
// |Preview| needs `int DoDefEvent(DEF_EVENT_, const char*)` and `void Stop()`.
template <class Preview>
class PreviewRegistry {
public:
    // The first id handed out; the display program has always seen previews from here on.
    static constexpr int kFirstId = 101;

    // Takes a started preview; returns its id.
    int Add(std::unique_ptr<Preview> preview) {
        auto entry = std::make_shared<Entry>();
        entry->preview = std::move(preview);
        std::lock_guard<std::mutex> lock(mutex_);
        const int id = next_id_++;
        entries_[id] = std::move(entry);
        return id;
    }

    // Applies a window event to preview |id|: its result, or -1 when there is no such
    // preview (never started, or stopped).
    int PushEvent(int id, DEF_EVENT_ event, const char* data) {
        std::shared_ptr<Entry> entry = Find(id);
        if (entry == nullptr) return -1;
        std::lock_guard<std::mutex> busy(entry->event_mutex);
        if (entry->preview == nullptr) return -1;
        return entry->preview->DoDefEvent(event, data);
    }

    // Calls |call| with preview |id| like a window event: its result, or -1 when there is no
    // such preview.
    template <class Call>
    int Apply(int id, Call&& call) {
        std::shared_ptr<Entry> entry = Find(id);
        if (entry == nullptr) return -1;
        std::lock_guard<std::mutex> busy(entry->event_mutex);
        if (entry->preview == nullptr) return -1;
        return call(*entry->preview);
    }

    // Whether preview |id| runs (was added and not stopped). Never waits for an event.
    bool Contains(int id) { return Find(id) != nullptr; }

    // Calls |look| with preview |id| while a stop of it waits; false when there is no such
    // preview. Waits for a running window event of that preview.
    template <class Look>
    bool Inspect(int id, Look&& look) {
        std::shared_ptr<Entry> entry = Find(id);
        if (entry == nullptr) return false;
        std::lock_guard<std::mutex> busy(entry->event_mutex);
        if (entry->preview == nullptr) return false;
        look(static_cast<const Preview&>(*entry->preview));
        return true;
    }

    // Takes preview |id| out, waits for its running event, then stops and frees it. False
    // when there is no such preview.
    bool Stop(int id) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = entries_.find(id);
            if (it == entries_.end()) return false;
            entry = std::move(it->second);
            entries_.erase(it);
        }
        std::unique_ptr<Preview> preview;
        {
            std::lock_guard<std::mutex> busy(entry->event_mutex);
            preview = std::move(entry->preview);
        }
        preview->Stop();
        return true;
    }

private:
    struct Entry {
        // Held by an event or an inspection while it runs and by a stop while it takes the
        // preview out.
        std::mutex event_mutex;
        // Guarded by event_mutex; null once stopped.
        std::unique_ptr<Preview> preview;
    };

    std::shared_ptr<Entry> Find(int id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(id);
        return it == entries_.end() ? nullptr : it->second;
    }

    // Guards next_id_ and entries_ (not the entries' contents); held only for a map
    // operation, never across a call into a preview.
    std::mutex mutex_;
    int next_id_ = kFirstId;
    std::map<int, std::shared_ptr<Entry>> entries_;
};

// The players of a device plug-in; compiled once into the player library.
extern template class PreviewRegistry<Player>;
