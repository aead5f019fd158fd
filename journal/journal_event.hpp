#pragma once

#include "ipn/event.hpp"
#include "journal/journal.hpp"
#include "journal/journal_record.hpp"

namespace tavro {

// One journal record for the IPN clients: a compact JSON array of ten strings: "-1", the id, the
// type, the topic, the routine id, the time stamp in milliseconds, the instance id, the context,
// the message and the alarm.
class journal::IPN_BroadcastJournalEvent : public ipn::TopicEvent<-20625, ipn::StringEvent> {
public:
    using TopicEvent::TopicEvent;
    IPN_BroadcastJournalEvent() = default;
    explicit IPN_BroadcastJournalEvent(const JournalRecord& record);
};

}  // namespace tavro
