// SPDX-License-Identifier: Apache-2.0
// The WebAssembly module's C interface for the page (web/zelvo.mjs wraps it). Strings go in as
// UTF-8 and come back as UTF-8 owned by the module, valid until the next call of the same
// function; the trace of the last run stays in the module's memory, where the page reads it.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include <emscripten.h>
#include <zelvo/zelvo.h>

#include "status_names.hpp"
#include "workbench.hpp"

namespace {

std::optional<zelvo::web::ScenarioRun> g_last; // the last run that simulated

const char* Keep(std::string& slot, std::string text) {
    slot = std::move(text);
    return slot.c_str();
}

std::string Failure(const std::string& message) {
    return "{\"error\": " + zelvo::web::JsonString(message) + "}";
}

const zelvo::sim::Trace::Phase* PhaseAt(int index) {
    if (!g_last || index < 0 ||
        static_cast<std::size_t>(index) >= g_last->result.trace.phases().size()) {
        return nullptr;
    }
    return &g_last->result.trace.phases()[static_cast<std::size_t>(index)];
}

// The module's hooks in the page (or the worker): Module.onProgress(share) while a run goes,
// Module.onTracePiece(bytes) for each piece of a streamed trace.
// clang-format off
EM_JS(void, PostProgress, (double share), {
    if (Module.onProgress) {
        Module.onProgress(share);
    }
});

EM_JS(void, PostPlan, (double rows, double columns, double bytes, double trace_every), {
    if (Module.onPlan) {
        Module.onPlan({ rows: rows, columns: columns, bytes: bytes, trace_every: trace_every });
    }
});

EM_JS(void, PostTracePiece, (const char* data, std::size_t size), {
    Module.onTracePiece(HEAPU8.slice(data, data + size));
});
// clang-format on

} // namespace

extern "C" {

const char* zelvo_web_builtins() {
    static std::string json;
    return Keep(json, zelvo::web::BuiltinScenariosJson());
}

// {"summary": ..., "phases": [...]} of the run, or {"error": "zelvo-sim: <file>:<line>:..."}.
// trace_every: the trace keeps every n-th cycle (zelvo-sim's --trace-every); 0: every cycle
// unless the trace would not fit, then as few as fit (the summary's files.trace_every says).
const char* zelvo_web_run(const char* text, const char* source_name, double trace_every) {
    static std::string json;
    try {
        zelvo::web::RunOptions options;
        options.trace_every =
            trace_every >= 1.0 && trace_every < 1e15 ? static_cast<std::uint64_t>(trace_every) : 0;
        options.progress = PostProgress;
        options.accepted = [](const zelvo::web::TracePlan& plan, std::uint64_t every) {
            g_last.reset(); // its trace's memory is the new run's
            PostPlan(plan.rows, static_cast<double>(plan.columns), plan.bytes,
                     static_cast<double>(every));
        };
        zelvo::web::ScenarioRun run = zelvo::web::RunScenario(text, source_name, options);
        if (!run.ok) {
            return Keep(json, Failure(run.error));
        }
        std::string out = std::move(run.json);
        g_last = std::move(run);
        return Keep(json, std::move(out));
    } catch (const std::exception& e) {
        return Keep(json, Failure(std::string("zelvo-sim: ") + e.what()));
    }
}

// Phase index of the last run's "phases": its times (double per row) and its values (float per
// row and column, row after row); null for an index without a phase.
const double* zelvo_web_phase_time(int index) {
    const zelvo::sim::Trace::Phase* phase = PhaseAt(index);
    return phase != nullptr ? phase->time.data() : nullptr;
}

const float* zelvo_web_phase_values(int index) {
    const zelvo::sim::Trace::Phase* phase = PhaseAt(index);
    return phase != nullptr ? phase->values.data() : nullptr;
}

// What the text's trace would take: {"rows", "columns", "bytes", "trace_every"} or {"error"}.
const char* zelvo_web_plan(const char* text, const char* source_name) {
    static std::string json;
    try {
        return Keep(json, zelvo::web::PlanJson(text, source_name));
    } catch (const std::exception& e) {
        return Keep(json, Failure(std::string("zelvo-sim: ") + e.what()));
    }
}

// The last run's trace.csv in pieces through Module.onTracePiece; the number of bytes.
double zelvo_web_trace_csv_stream() {
    double bytes = 0.0;
    if (g_last) {
        zelvo::web::WriteTraceCsv(g_last->result, [&bytes](const char* data, std::size_t size) {
            bytes += static_cast<double>(size);
            PostTracePiece(data, size);
        });
    }
    return bytes;
}

// The last run's trace.csv; empty before the first run.
const char* zelvo_web_trace_csv() {
    static std::string csv;
    return Keep(csv, g_last ? zelvo::web::TraceCsv(g_last->result) : std::string());
}

// {"text": <the text with the value set>} or {"error": "zelvo-sim: ..."}.
const char* zelvo_web_set(const char* text, const char* source_name, const char* path,
                          const char* value) {
    static std::string json;
    try {
        return Keep(
            json, "{\"text\": " +
                      zelvo::web::JsonString(zelvo::web::SetValue(text, source_name, path, value)) +
                      "}");
    } catch (const std::exception& e) {
        return Keep(json, Failure(std::string("zelvo-sim: ") + e.what()));
    }
}

// Every status code the library defines, as zelvo-sim names them: [{"code", "hex", "name",
// "meaning", "severity"}, ...], from the library's own table.
const char* zelvo_web_status_table() {
    static std::string json;
    std::size_t count = 0;
    const ZelvoStatusText* table = ZelvoStatusTable(&count);
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t code = table[i].Code;
        const zelvo::sim::StatusName* name = zelvo::sim::FindStatusName(code);
        if (name == nullptr) {
            continue;
        }
        out += (out.size() == 1 ? "" : ", ") + std::string("{\"code\": ") + std::to_string(code) +
               ", \"hex\": " + zelvo::web::JsonString(zelvo::sim::StatusHex(code)) +
               ", \"name\": " + zelvo::web::JsonString(name->Name) +
               ", \"meaning\": " + zelvo::web::JsonString(name->Meaning) +
               ", \"severity\": " + zelvo::web::JsonString(zelvo::sim::StatusSeverity(code)) + "}";
    }
    return Keep(json, out + "]");
}

} // extern "C"
