/*
 * plugin_log.h -- the call log that the test plugins (tests/plugins) keep for the tests.
 *
 * A test owns a QztLog with static storage and names its address in the plugin's configuration
 * text ("log=0x..."); the plugin appends one QztEvent per entry-point call it receives, and one
 * QZT_UNLOAD when its library is unmapped. An instance made without a log (NULL configuration
 * included) records into the library's own log, returned by the exported qzt_plugin_log().
 * Compiles as C99 and C++.
 */
#ifndef QZ_TEST_PLUGIN_LOG_H
#define QZ_TEST_PLUGIN_LOG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum QztEventKind {
  QZT_INIT = 1,     /* qz_plugin_init; instance is what it stored (NULL when none) */
  QZT_GET_INFO = 2, /* qz_plugin_get_info */
  QZT_PROVIDE = 3,  /* qz_plugin_provide_candidates, with its input */
  QZT_FREE = 4,     /* qz_plugin_free */
  QZT_UNLOAD = 5    /* the library is unmapped; tag is that of its latest instance */
};

typedef struct QztEvent {
  int kind;
  int tag;              /* the "tag=N" of the instance's configuration, 0 when none */
  const void* instance; /* the instance the call concerns */
  const char* config;   /* QZT_INIT: the configuration pointer it received */
  const char* text;     /* QZT_PROVIDE: the input's text, text_len and char_len */
  size_t text_len;
  uint32_t char_len;
  long thread_id;       /* the kernel id of the calling thread, as gettid() gives it */
} QztEvent;

#define QZT_MAX_EVENTS 4096

typedef struct QztLog {
  size_t count; /* events received; only the first QZT_MAX_EVENTS are kept */
  QztEvent events[QZT_MAX_EVENTS];
} QztLog;

/* The symbol a test looks up (dlsym) for the library's own log. */
typedef const QztLog* (*QztPluginLogFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* QZ_TEST_PLUGIN_LOG_H */
