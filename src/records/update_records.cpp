#include "records/update_records.hpp"

namespace yurn {

const json::RecordSchema& json_record(const Envelope*) {
    static const json::RecordSchema schema{"Envelope", {
        json::required<&Envelope::payload>("payload"),
        json::required<&Envelope::signature>("signature"),
    }, json::Unknown::Refuse};
    return schema;
}

const json::RecordSchema& json_record(const Release*) {
    static const json::RecordSchema schema{"Release", {
        json::required<&Release::version>("version"),
        json::required<&Release::url>("url"),
        json::required<&Release::size>("size"),
        json::required<&Release::sha256>("sha256"),
    }, json::Unknown::Refuse};
    return schema;
}

const json::RecordSchema& json_record(const Ticket*) {
    static const json::RecordSchema schema{"Ticket", {
        json::required<&Ticket::envelope>("envelope"),
        json::required<&Ticket::payload>("payload"),
        json::required<&Ticket::executable>("executable"),
        json::required<&Ticket::parent>("parent"),
    }, json::Unknown::Refuse};
    return schema;
}

}  // namespace yurn
