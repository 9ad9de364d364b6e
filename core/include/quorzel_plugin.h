/*
 * quorzel_plugin.h -- the interface that candidate-provider plugins implement.
 *
 * A plugin is a shared object that exports the four entry points declared below, with C linkage
 * and default visibility (mark each definition with QZ_PLUGIN_EXPORT). qz_load_plugin() opens it
 * with dlopen(RTLD_LAZY), so its symbols stay local to it, and then:
 *   1. calls qz_plugin_init(config_json, &instance): success is 0 with a non-NULL instance; the
 *      configuration text is the host's, passed through unread (it may be NULL);
 *   2. calls qz_plugin_get_info(instance, &info) on an all-zero record: success is 0, and the
 *      record must say abi_version QZ_PLUGIN_ABI_VERSION and kind QZ_PLUGIN_KIND_CANDIDATES;
 *      name and version are never read. On any failure after a successful init the library
 *      calls qz_plugin_free(instance) before closing the plugin;
 *   3. for every segment of every text tokenized with the engine, calls
 *      qz_plugin_provide_candidates(instance, &input, callback, user_data). The plugin calls
 *      callback(&candidate, user_data) once per candidate, only during that call and one call at
 *      a time, and returns 0 on success (anything else fails the segment);
 *   4. calls qz_plugin_free(instance) once, when the engine is freed.
 *
 * Candidates. A candidate spans the characters start_char .. end_char - 1 of the segment
 * (code points, counted from 0). It is accepted when start_char < end_char <= input->char_len and
 * its score is finite; any other candidate, or more than char_len * 64 + 1024 callback calls in
 * one provide call, fails the segment with QZ_STATUS_PLUGIN. The candidate's source is not read;
 * its flags reach the host's token unchanged.
 *
 * Threads. init, get_info and (after a failed load) free run on the thread that calls
 * qz_load_plugin(); provide runs on the thread that tokenizes (for a batch, the calling thread).
 * A host that tokenizes with one engine on several threads at once makes the library call the
 * plugin's instance concurrently.
 */
#ifndef QUORZEL_PLUGIN_H
#define QUORZEL_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#include "quorzel.h"

#if defined(__GNUC__)
#define QZ_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define QZ_PLUGIN_EXPORT
#endif

#define QZ_PLUGIN_ABI_VERSION 1u
#define QZ_PLUGIN_KIND_CANDIDATES 1u

#ifdef __cplusplus
extern "C" {
#endif

/* A plugin instance; only the plugin knows what it holds. */
typedef struct QzPlugin QzPlugin;

/* Filled in by qz_plugin_get_info(). */
typedef struct QzPluginInfo {
  uint32_t abi_version; /* must be QZ_PLUGIN_ABI_VERSION */
  const char* name;     /* never read; may be NULL */
  const char* version;  /* never read; may be NULL */
  uint32_t kind;        /* must be QZ_PLUGIN_KIND_CANDIDATES */
} QzPluginInfo;

/* One segment, valid only during one qz_plugin_provide_candidates() call. */
typedef struct QzPluginInput {
  const char* text; /* the segment's first byte, inside the host's text; not NUL-terminated */
  size_t text_len;  /* the segment's length in bytes */
  uint32_t char_len; /* the segment's number of code points */
} QzPluginInput;

/* One candidate word. */
typedef struct QzPluginCandidate {
  uint32_t start_char; /* first character, within the segment */
  uint32_t end_char;   /* just past the last character (exclusive) */
  float score;         /* higher is better; must be finite */
  uint16_t source;     /* not read */
  uint16_t flags;      /* handed to the host's token unchanged */
} QzPluginCandidate;

/* The candidate callback the library hands to qz_plugin_provide_candidates(). */
typedef void (*QzCandidateCallback)(const QzPluginCandidate* candidate, void* user_data);

/* The four entry points, looked up by these names. */
typedef int (*QzPluginInitFn)(const char* config_json, QzPlugin** out_plugin);
typedef void (*QzPluginFreeFn)(QzPlugin* plugin);
typedef int (*QzPluginGetInfoFn)(QzPlugin* plugin, QzPluginInfo* out_info);
typedef int (*QzPluginProvideCandidatesFn)(QzPlugin* plugin, const QzPluginInput* input,
                                           QzCandidateCallback callback, void* user_data);

QZ_PLUGIN_EXPORT int qz_plugin_init(const char* config_json, QzPlugin** out_plugin);
QZ_PLUGIN_EXPORT void qz_plugin_free(QzPlugin* plugin);
QZ_PLUGIN_EXPORT int qz_plugin_get_info(QzPlugin* plugin, QzPluginInfo* out_info);
QZ_PLUGIN_EXPORT int qz_plugin_provide_candidates(QzPlugin* plugin, const QzPluginInput* input,
                                                  QzCandidateCallback callback,
                                                  void* user_data);

#ifdef __cplusplus
} /* extern "C" */
#endif

QZ_STATIC_ASSERT(sizeof(QzPluginInfo) == 32, "QzPluginInfo is 32 bytes");
QZ_STATIC_ASSERT(QZ_ALIGNOF(QzPluginInfo) == 8, "QzPluginInfo is 8-byte aligned");
QZ_STATIC_ASSERT(offsetof(QzPluginInfo, abi_version) == 0, "QzPluginInfo.abi_version");
QZ_STATIC_ASSERT(offsetof(QzPluginInfo, name) == 8, "QzPluginInfo.name");
QZ_STATIC_ASSERT(offsetof(QzPluginInfo, version) == 16, "QzPluginInfo.version");
QZ_STATIC_ASSERT(offsetof(QzPluginInfo, kind) == 24, "QzPluginInfo.kind");
QZ_STATIC_ASSERT(sizeof(QzPluginInput) == 24, "QzPluginInput is 24 bytes");
QZ_STATIC_ASSERT(QZ_ALIGNOF(QzPluginInput) == 8, "QzPluginInput is 8-byte aligned");
QZ_STATIC_ASSERT(offsetof(QzPluginInput, text) == 0, "QzPluginInput.text");
QZ_STATIC_ASSERT(offsetof(QzPluginInput, text_len) == 8, "QzPluginInput.text_len");
QZ_STATIC_ASSERT(offsetof(QzPluginInput, char_len) == 16, "QzPluginInput.char_len");
QZ_STATIC_ASSERT(sizeof(QzPluginCandidate) == 16, "QzPluginCandidate is 16 bytes");
QZ_STATIC_ASSERT(QZ_ALIGNOF(QzPluginCandidate) == 4, "QzPluginCandidate is 4-byte aligned");
QZ_STATIC_ASSERT(offsetof(QzPluginCandidate, start_char) == 0, "QzPluginCandidate.start_char");
QZ_STATIC_ASSERT(offsetof(QzPluginCandidate, end_char) == 4, "QzPluginCandidate.end_char");
QZ_STATIC_ASSERT(offsetof(QzPluginCandidate, score) == 8, "QzPluginCandidate.score");
QZ_STATIC_ASSERT(offsetof(QzPluginCandidate, source) == 12, "QzPluginCandidate.source");
QZ_STATIC_ASSERT(offsetof(QzPluginCandidate, flags) == 14, "QzPluginCandidate.flags");

#endif /* QUORZEL_PLUGIN_H */
