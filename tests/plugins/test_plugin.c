/*
 * test_plugin.c -- a candidate plugin whose behaviour its configuration text selects, for the
 * tests of the plugin host. Every call it receives is recorded in a QztLog (plugin_log.h).
 *
 * The configuration is a list of words separated by spaces; unknown words are ignored:
 *   log=ADDR      record into the QztLog at this address (hex, as printed by %p)
 *   tag=N         a number recorded with every event of the instance
 *   init=fail     qz_plugin_init stores an instance and returns 1
 *   init=none     qz_plugin_init returns 0 without storing an instance
 *   info=fail     qz_plugin_get_info returns 1
 *   info=empty    qz_plugin_get_info writes nothing and returns 0
 *   abi=N kind=N  the abi_version and kind that qz_plugin_get_info reports (default 1 and 1)
 *   names=null    report NULL name and version
 *   nullud=N      each provide call first makes N calls with NULL user data and an invalid
 *                 candidate
 *   nullcand      each provide call makes one call with a NULL candidate
 *   cand=S:E:SCORE[:FLAGS[:SOURCE]]
 *                 each provide call delivers this candidate (in the order given; up to 32)
 *   fill=N, fill=limit, fill=limit+K
 *                 each provide call then delivers N (or char_len * 64 + 1024 [+ K]) copies of
 *                 the candidate (0, 1) with score -100
 *   rc=N          the result of each provide call (default 0)
 *
 * Built several times: as qz_test_plugin and qz_test_plugin_b (two libraries of one behaviour)
 * and, with QZT_OMIT_<ENTRY POINT> defined, as plugins that lack one entry point.
 */
#define _GNU_SOURCE

#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "plugin_log.h"
#include "quorzel_plugin.h"

#define MAX_CANDIDATES 32

typedef struct Settings {
  QztLog* log;
  int tag;
  int init_fails;
  int init_stores_none;
  int info_fails;
  int info_empty;
  uint32_t abi_version;
  uint32_t kind;
  int null_names;
  unsigned null_user_data_calls;
  int null_candidate;
  size_t candidate_count;
  QzPluginCandidate candidates[MAX_CANDIDATES];
  int fill_from_limit;
  long fill;
  int provide_result;
} Settings;

struct QzPlugin {
  Settings settings;
};

/* The library's own log, for instances configured without one. */
static QztLog own_log;
/* Where the library's unload is recorded: the log and tag of its latest instance. */
static QztLog* unload_log;
static int unload_tag;
/* What a refused init stores: the library never hands it back to the plugin. (Unused where
 * qz_plugin_init is left out.) */
__attribute__((unused)) static struct QzPlugin refused_instance;

static void record(QztLog* log, int kind, int tag, const void* instance, const char* config,
                   const QzPluginInput* input) {
  QztEvent* event;
  if (log->count >= QZT_MAX_EVENTS) {
    log->count++;
    return;
  }
  event = &log->events[log->count++];
  memset(event, 0, sizeof *event);
  event->kind = kind;
  event->tag = tag;
  event->instance = instance;
  event->config = config;
  if (input != NULL) {
    event->text = input->text;
    event->text_len = input->text_len;
    event->char_len = input->char_len;
  }
  event->thread_id = (long)syscall(SYS_gettid);
}

static int starts_with(const char* word, size_t len, const char* prefix) {
  size_t n = strlen(prefix);
  return len >= n && memcmp(word, prefix, n) == 0;
}

static void parse_candidate(Settings* s, const char* value) {
  QzPluginCandidate* c;
  char* end;
  if (s->candidate_count == MAX_CANDIDATES) return;
  c = &s->candidates[s->candidate_count++];
  memset(c, 0, sizeof *c);
  c->start_char = (uint32_t)strtoul(value, &end, 10);
  if (*end == ':') c->end_char = (uint32_t)strtoul(end + 1, &end, 10);
  if (*end == ':') c->score = strtof(end + 1, &end);
  if (*end == ':') c->flags = (uint16_t)strtoul(end + 1, &end, 0);
  if (*end == ':') c->source = (uint16_t)strtoul(end + 1, &end, 0);
}

static void parse_word(Settings* s, const char* word, size_t len) {
  const char* value = memchr(word, '=', len);
  value = value != NULL ? value + 1 : word + len;
  if (starts_with(word, len, "log=")) {
    s->log = (QztLog*)(uintptr_t)strtoull(value, NULL, 16);
  } else if (starts_with(word, len, "tag=")) {
    s->tag = atoi(value);
  } else if (starts_with(word, len, "init=fail")) {
    s->init_fails = 1;
  } else if (starts_with(word, len, "init=none")) {
    s->init_stores_none = 1;
  } else if (starts_with(word, len, "info=fail")) {
    s->info_fails = 1;
  } else if (starts_with(word, len, "info=empty")) {
    s->info_empty = 1;
  } else if (starts_with(word, len, "abi=")) {
    s->abi_version = (uint32_t)strtoul(value, NULL, 10);
  } else if (starts_with(word, len, "kind=")) {
    s->kind = (uint32_t)strtoul(value, NULL, 10);
  } else if (starts_with(word, len, "names=null")) {
    s->null_names = 1;
  } else if (starts_with(word, len, "nullud=")) {
    s->null_user_data_calls = (unsigned)strtoul(value, NULL, 10);
  } else if (starts_with(word, len, "nullcand")) {
    s->null_candidate = 1;
  } else if (starts_with(word, len, "cand=")) {
    parse_candidate(s, value);
  } else if (starts_with(word, len, "fill=limit")) {
    s->fill_from_limit = 1;
    s->fill = strtol(value + 5, NULL, 10);
  } else if (starts_with(word, len, "fill=")) {
    s->fill = strtol(value, NULL, 10);
  } else if (starts_with(word, len, "rc=")) {
    s->provide_result = atoi(value);
  }
}

__attribute__((unused)) static void parse_settings(Settings* s, const char* config) {
  memset(s, 0, sizeof *s);
  s->log = &own_log;
  s->abi_version = QZ_PLUGIN_ABI_VERSION;
  s->kind = QZ_PLUGIN_KIND_CANDIDATES;
  while (config != NULL && *config != '\0') {
    size_t len = strcspn(config, " ");
    if (len > 0) parse_word(s, config, len);
    config += len;
    if (*config == ' ') config++;
  }
}

#ifndef QZT_OMIT_INIT
QZ_PLUGIN_EXPORT int qz_plugin_init(const char* config_json, QzPlugin** out_plugin) {
  Settings s;
  QzPlugin* instance;
  parse_settings(&s, config_json);
  unload_log = s.log;
  unload_tag = s.tag;
  if (s.init_stores_none) {
    record(s.log, QZT_INIT, s.tag, NULL, config_json, NULL);
    return 0;
  }
  if (s.init_fails) {
    *out_plugin = &refused_instance;
    record(s.log, QZT_INIT, s.tag, &refused_instance, config_json, NULL);
    return 1;
  }
  instance = malloc(sizeof *instance);
  if (instance == NULL) return 1;
  instance->settings = s;
  *out_plugin = instance;
  record(s.log, QZT_INIT, s.tag, instance, config_json, NULL);
  return 0;
}
#endif

#ifndef QZT_OMIT_FREE
QZ_PLUGIN_EXPORT void qz_plugin_free(QzPlugin* plugin) {
  record(plugin->settings.log, QZT_FREE, plugin->settings.tag, plugin, NULL, NULL);
  free(plugin);
}
#endif

#ifndef QZT_OMIT_GET_INFO
QZ_PLUGIN_EXPORT int qz_plugin_get_info(QzPlugin* plugin, QzPluginInfo* out_info) {
  const Settings* s = &plugin->settings;
  record(s->log, QZT_GET_INFO, s->tag, plugin, NULL, NULL);
  if (s->info_fails) {
    out_info->abi_version = QZ_PLUGIN_ABI_VERSION;
    out_info->kind = QZ_PLUGIN_KIND_CANDIDATES;
    return 1;
  }
  if (s->info_empty) return 0;
  out_info->abi_version = s->abi_version;
  out_info->kind = s->kind;
  out_info->name = s->null_names ? NULL : "qz-test-plugin";
  out_info->version = s->null_names ? NULL : "1.0";
  return 0;
}
#endif

#ifndef QZT_OMIT_PROVIDE
QZ_PLUGIN_EXPORT int qz_plugin_provide_candidates(QzPlugin* plugin, const QzPluginInput* input,
                                                  QzCandidateCallback callback,
                                                  void* user_data) {
  const Settings* s = &plugin->settings;
  QzPluginCandidate filler;
  unsigned i;
  size_t k;
  long fill;
  record(s->log, QZT_PROVIDE, s->tag, plugin, NULL, input);
  for (i = 0; i < s->null_user_data_calls; i++) {
    QzPluginCandidate bad;
    memset(&bad, 0, sizeof bad);
    callback(&bad, NULL);
  }
  if (s->null_candidate) callback(NULL, user_data);
  for (k = 0; k < s->candidate_count; k++) callback(&s->candidates[k], user_data);
  fill = s->fill;
  if (s->fill_from_limit) fill += (long)input->char_len * 64 + 1024;
  memset(&filler, 0, sizeof filler);
  filler.start_char = 0;
  filler.end_char = 1;
  filler.score = -100.0f;
  for (; fill > 0; fill--) callback(&filler, user_data);
  return s->provide_result;
}
#endif

QZ_PLUGIN_EXPORT const QztLog* qzt_plugin_log(void) { return &own_log; }

__attribute__((destructor)) static void record_unload(void) {
  if (unload_log != NULL) record(unload_log, QZT_UNLOAD, unload_tag, NULL, NULL, NULL);
}
