/*
 * Turns a HealthFigures snapshot into two texts: one JSON object and the Prometheus text format,
 * each built by appending to a single string through small formatting helpers.
 * HealthCounters::noteExport records an export's result. HealthCounters::figures() copies each
 * atomic with a relaxed load into a fresh HealthFigures, leaving start and written times,
 * notifications, actions and forwarding targets at their defaults for the caller to fill.
 * healthJson and healthMetrics read only the struct they are given.
 */
#include "health/HealthCounters.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>

namespace kp {
namespace {

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

// Whole seconds: every time here is a wall-clock instant, and a second is all a reader needs.
std::string seconds(double time) {
    // snprintf never writes past the 32 bytes, and "%.0f" rounds to the nearest whole number, so
    // 12.6 prints as "13".
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", time);
    return text;
}

// A time of 0 or below means no export of this kind has run yet and prints null; otherwise the
// result is an object such as {"time":12,"result":"failed"}.
std::string jsonExport(const HealthFigures::Export& run) {
    if (run.time <= 0) {
        return "null";
    }
    return std::string("{\"time\":") + seconds(run.time) + ",\"result\":\"" +
           (run.succeeded ? "succeeded" : "failed") + "\"}";
}

// Appends one metric as three lines: HELP, TYPE and an unlabelled sample. For the name
// "mails_sent_total" and the value "3", the last line is "kestrelpoint_mails_sent_total 3". Name
// and help are not escaped; every caller here passes fixed text.
void metric(std::string& out, const char* name, const char* type, const char* help,
            const std::string& value) {
    out += "# HELP kestrelpoint_";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE kestrelpoint_";
    out += name;
    out += ' ';
    out += type;
    out += "\nkestrelpoint_";
    out += name;
    out += ' ';
    out += value;
    out += '\n';
}

// A JSON string: quotes, backslashes and control bytes escaped.
std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::string jsonForwardTargets(const std::vector<ForwardTargetStatus>& targets) {
    std::string out = "[";
    for (const ForwardTargetStatus& t : targets) {
        // Once an entry has been written the text is longer than "[", so the comma goes only
        // between entries; no targets gives "[]".
        if (out.size() > 1) {
            out += ',';
        }
        out += "{\"target\":" + jsonString(t.target);
        out += std::string(",\"connected\":") + (t.connected ? "true" : "false");
        out += ",\"queued\":" + number(t.queued);
        out += ",\"queuedBytes\":" + number(t.queuedBytes);
        out += ",\"dropped\":" + number(t.dropped);
        out += ",\"lastError\":" + jsonString(t.lastError) + "}";
    }
    return out + "]";
}

// A label value of the text format: backslash, double quote and line feed escaped.
std::string labelValue(std::string_view text) {
    // Unlike jsonString, only these three characters are escaped; other control bytes pass through
    // as they are.
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

void forwardMetrics(std::string& out, const HealthFigures& figures) {
    struct Figure {
        const char* name;
        const char* type;
        const char* help;
        std::uint64_t (*value)(const ForwardTargetStatus&);
    };
    // Each figure pairs its name, type and help with a function that reads one field of a target.
    // The lambdas capture nothing, so they convert to plain function pointers in a constexpr
    // table.
    static constexpr Figure kFigures[] = {
        {"forward_queued", "gauge", "Events waiting in a forwarding target's queue.",
         [](const ForwardTargetStatus& t) { return t.queued; }},
        {"forward_dropped_total", "counter", "Events a forwarding target's full queue dropped, oldest first.",
         [](const ForwardTargetStatus& t) { return t.dropped; }},
        {"forward_connected", "gauge", "Whether the forwarding target is connected (1) or not (0).",
         [](const ForwardTargetStatus& t) { return std::uint64_t{t.connected ? 1u : 0u}; }},
    };
    // The text format wants every sample of a metric together under its one HELP and TYPE, so the
    // loop runs by figure and then by target: two targets give three headers and six samples. With
    // no targets the headers are still written, just without samples.
    for (const Figure& figure : kFigures) {
        out += std::string("# HELP kestrelpoint_") + figure.name + ' ' + figure.help +
               "\n# TYPE kestrelpoint_" + figure.name + ' ' + figure.type + '\n';
        for (const ForwardTargetStatus& t : figures.forwardTargets) {
            out += std::string("kestrelpoint_") + figure.name + "{target=\"" + labelValue(t.target) + "\"} " +
                   number(figure.value(t)) + '\n';
        }
    }
}

// Both metrics carry a kind label, "text" or "database", and are written by hand because metric()
// writes only unlabelled samples.
void exportMetrics(std::string& out, const HealthFigures& figures) {
    out += "# HELP kestrelpoint_export_last_time_seconds When the last export of a kind ended (0: none "
           "yet).\n# TYPE kestrelpoint_export_last_time_seconds gauge\n";
    out += "kestrelpoint_export_last_time_seconds{kind=\"text\"} " + seconds(figures.textExport.time) + '\n';
    out += "kestrelpoint_export_last_time_seconds{kind=\"database\"} " +
           seconds(figures.databaseExport.time) + '\n';
    out += "# HELP kestrelpoint_export_last_success Whether the last export of a kind succeeded (1) or "
           "failed (0).\n# TYPE kestrelpoint_export_last_success gauge\n";
    for (const auto& [kind, run] :
         {std::pair{"text", figures.textExport}, std::pair{"database", figures.databaseExport}}) {
        // A kind with no export yet still has a time sample of 0 above, but no success sample,
        // since neither 1 nor 0 would be true of it.
        if (run.time > 0) {
            out += std::string("kestrelpoint_export_last_success{kind=\"") + kind + "\"} " +
                   (run.succeeded ? "1" : "0") + '\n';
        }
    }
}

} // namespace

// The kind selects one of two slots; success and time are two separate relaxed stores, not one
// update under a lock.
void HealthCounters::noteExport(ExportKind kind, bool succeeded, double time) {
    ExportSlot& slot = kind == ExportKind::Text ? text_ : database_;
    slot.succeeded.store(succeeded, std::memory_order_relaxed);
    slot.time.store(time, std::memory_order_relaxed);
}

HealthFigures HealthCounters::figures() const {
    // Each counter is loaded on its own, so the snapshot is not one instant across all counters.
    HealthFigures figures;
    figures.datagramsReceived = received_.load(std::memory_order_relaxed);
    figures.eventsStored = stored_.load(std::memory_order_relaxed);
    figures.eventsFilteredOut = filteredOut_.load(std::memory_order_relaxed);
    figures.kernelDropped = kernelDropped_.load(std::memory_order_relaxed);
    figures.mailsSent = mailsSent_.load(std::memory_order_relaxed);
    figures.mailsFailed = mailsFailed_.load(std::memory_order_relaxed);
    figures.lastEventTime = lastEvent_.load(std::memory_order_relaxed);
    figures.textExport = {text_.time.load(std::memory_order_relaxed),
                          text_.succeeded.load(std::memory_order_relaxed)};
    figures.databaseExport = {database_.time.load(std::memory_order_relaxed),
                              database_.succeeded.load(std::memory_order_relaxed)};
    return figures;
}

// Keys come in a fixed order and times in whole seconds. A last event time of 0 gives null, and
// the object ends with a line feed.
std::string healthJson(const HealthFigures& f) {
    std::string out = "{";
    out += "\"startTime\":" + seconds(f.startTime);
    out += ",\"writtenTime\":" + seconds(f.writtenTime);
    out += ",\"datagramsReceived\":" + number(f.datagramsReceived);
    out += ",\"eventsStored\":" + number(f.eventsStored);
    out += ",\"eventsFilteredOut\":" + number(f.eventsFilteredOut);
    out += ",\"kernelDropped\":" + number(f.kernelDropped);
    out += ",\"notificationsDropped\":" + number(f.notificationsDropped);
    out += ",\"actionsRun\":" + number(f.actionsRun);
    out += ",\"actionsDropped\":" + number(f.actionsDropped);
    out += ",\"mailsSent\":" + number(f.mailsSent);
    out += ",\"mailsFailed\":" + number(f.mailsFailed);
    out += ",\"lastEventTime\":" + (f.lastEventTime > 0 ? seconds(f.lastEventTime) : std::string("null"));
    out += ",\"textExport\":" + jsonExport(f.textExport);
    out += ",\"databaseExport\":" + jsonExport(f.databaseExport);
    out += ",\"forwardTargets\":" + jsonForwardTargets(f.forwardTargets);
    out += "}\n";
    return out;
}

// Writes the unlabelled figures first, then the labelled export and forwarding metrics. A time of
// 0 stays 0 here, where the JSON writes null.
std::string healthMetrics(const HealthFigures& f) {
    std::string out;
    metric(out, "start_time_seconds", "gauge", "When the server started.", seconds(f.startTime));
    metric(out, "datagrams_received_total", "counter", "Datagrams and stream frames received.",
           number(f.datagramsReceived));
    metric(out, "events_stored_total", "counter", "Events accepted and stored.", number(f.eventsStored));
    metric(out, "events_filtered_out_total", "counter", "Messages the filters kept out of the store.",
           number(f.eventsFilteredOut));
    metric(out, "kernel_dropped_total", "counter",
           "Datagrams the kernel dropped: the socket buffer was full.", number(f.kernelDropped));
    metric(out, "notifications_dropped_total", "counter",
           "Store notifications dropped: the signal queue was full or the bus was away.",
           number(f.notificationsDropped));
    metric(
        out, "actions_run_total", "counter",
        "Action commands started and journal entries written (mails and forwarded events are counted apart).",
        number(f.actionsRun));
    metric(out, "actions_dropped_total", "counter", "Actions dropped: their lane was full.",
           number(f.actionsDropped));
    metric(out, "mails_sent_total", "counter", "Mails the mail server took.", number(f.mailsSent));
    metric(out, "mails_failed_total", "counter", "Mails that could not be sent.", number(f.mailsFailed));
    metric(out, "last_event_time_seconds", "gauge", "When the last event was stored (0: none yet).",
           seconds(f.lastEventTime));
    exportMetrics(out, f);
    forwardMetrics(out, f);
    return out;
}

} // namespace kp
