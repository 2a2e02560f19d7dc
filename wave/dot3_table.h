// One service table: entries from the stack pool in a list of ascending service index (a new
// entry takes the lowest free number from 0 and goes in before the first gap), under the
// table's own mutex. Entries are taken with the mutex held, so their allocation never waits.
#pragma once

#include <cstring>
#include <new>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "wave/dot3_api.h"
#include "wave/dot3_hal.h"
#include "wave/dot3_list.h"

template <class Record>
struct table_entry {
    list_head link;
    wme_handle_t handle;
    uint16_t index;
    Record rec;
};

template <class Record>
class service_table {
public:
    using entry = table_entry<Record>;

    // Empties the list and creates the mutex; a failure prints `failure` (to syslog when asked).
    UINT init(const char* failure, bool to_syslog = false) {
        INIT_LIST_HEAD(&head_);
        size_ = 0;
        UINT rc = hal_mutex_create(&mutex_);
        if (rc != TX_SUCCESS) {
            if (to_syslog)
                fw::syslog(LOG_ERR, "%s", failure);
            else
                fw::debug_printf("%s", failure);
        }
        return rc;
    }

    void exit() {
        {
            hal_lock lock(&mutex_);
            for_each([this](entry* e) { remove(e); });
        }
        hal_mutex_delete(&mutex_);
    }

    TX_MUTEX* mutex() { return &mutex_; }

    // With the mutex held: a new entry for the handle, or null when the pool has no room now.
    entry* add(wme_handle_t handle, const Record& rec) {
        void* block = hal_malloc_nowait(sizeof(entry));
        if (!block) return nullptr;
        std::memset(block, 0, sizeof(entry));
        entry* e = new (block) entry;
        e->handle = handle;
        e->rec = rec;
        e->index = static_cast<uint16_t>(
            list_insert_lowest_free(&head_, e, 0, [](const entry* x) { return int{x->index}; }));
        ++size_;
        return e;
    }

    entry* find(wme_handle_t handle, uint16_t index) {
        for (list_head* p = head_.next; p != &head_; p = p->next) {
            entry* e = list_record<entry>(p);
            if (e->handle == handle && e->index == index) return e;
        }
        return nullptr;
    }

    void remove(entry* e) {
        list_del(&e->link);
        hal_free(e);
        --size_;
    }

    // Entries in the table (with the mutex held).
    size_t size() const { return size_; }

    template <class F>
    void for_each(F&& f) {
        list_for_each_safe<entry>(&head_, f);
    }

    // The entry with exactly `index`, or with `next` the first of a greater index: 0 or -10.
    int get(Record* out, int16_t* index, uint8_t next) {
        hal_lock lock(&mutex_);
        for (list_head* p = head_.next; p != &head_; p = p->next) {
            entry* e = list_record<entry>(p);
            if (next ? e->index > *index : e->index == *index) {
                *out = e->rec;
                *index = static_cast<int16_t>(e->index);
                return 0;
            }
        }
        return -MIB_NOT_FOUND;
    }

private:
    list_head head_{&head_, &head_};
    size_t size_ = 0;
    TX_MUTEX mutex_{};
};

#include "wave/dot3_mac.h"
#include "wave/dot3_wme.h"

// What an entry claims of the channel plan, and its assigned flag.
struct chan_view {
    bool claims;   // the entry takes part in the plan
    uint8_t radio;
    uint8_t channel;
    uint8_t priority;
    uint8_t mode;
    uint8_t* assigned;
};

// The table's claims on the working plans of radios 1 and 2; true when any won.
template <class Record, class View>
bool table_set_channel_table(service_table<Record>& table, chan_plan plans[2], View view) {
    hal_lock lock(table.mutex());
    bool changed = false;
    table.for_each([&](table_entry<Record>* e) {
        const chan_view v = view(e->rec);
        if (v.claims && (v.radio == 1 || v.radio == 2))
            changed = chan_plan_claim(&plans[v.radio - 1], v.channel, v.priority, v.mode) || changed;
    });
    return changed;
}

// Entries of that radio, channel and mode change their assigned flag (action 0 sets, 1 clears)
// and tell their handle with a channel event.
template <class Record, class View>
void table_channel_changed(service_table<Record>& table, int action, uint8_t radio, uint8_t channel, uint8_t mode,
                           View view) {
    hal_lock lock(table.mutex());
    table.for_each([&](table_entry<Record>* e) {
        const chan_view v = view(e->rec);
        if (v.radio != radio || v.channel != channel || v.mode != mode) return;
        if ((action == 0) == (*v.assigned != 0)) return;
        *v.assigned = action == 0 ? 1 : 0;
        wme_event event{};
        event.type = WME_EVENT_CHANNEL;
        event.status = action == 0 ? WME_CHANNEL_ASSIGNED : WME_CHANNEL_UNASSIGNED;
        event.channel_number = channel;
        event.channel_mode = mode;
        _wme_event_notify(e->handle, &event);
    });
}

// True when another entry (of any handle) holds the PSID.
template <class Record, class Psid>
bool table_psid_taken(service_table<Record>& table, uint32_t psid, Psid psid_of) {
    bool taken = false;
    table.for_each([&](table_entry<Record>* e) { taken = taken || psid_of(e->rec) == psid; });
    return taken;
}

// Deletes the entry (-8 when none), calling gone(record) first.
template <class Record, class Gone>
int table_delete(service_table<Record>& table, wme_handle_t handle, uint16_t index, Gone gone) {
    hal_lock lock(table.mutex());
    table_entry<Record>* e = table.find(handle, index);
    if (!e) return -ENTRY_NOT_FOUND;
    gone(e->rec);
    table.remove(e);
    return 0;
}

// Deletes every entry of the handle, calling gone(record) for each.
template <class Record, class Gone>
void table_del_by_handle(service_table<Record>& table, wme_handle_t handle, Gone gone) {
    hal_lock lock(table.mutex());
    table.for_each([&](table_entry<Record>* e) {
        if (e->handle != handle) return;
        gone(e->rec);
        table.remove(e);
    });
}
