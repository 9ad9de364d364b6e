/*
 * quorzel.h -- the C interface of libquorzel.
 *
 * libquorzel splits UTF-8 text that mixes Chinese (Han) characters, Latin letters, digits,
 * punctuation, whitespace and emoji into words. A host creates an engine (optionally with a
 * base and a user dictionary), may add words, reload the user dictionary and load candidate
 * plugins (see quorzel_plugin.h), and then tokenizes single texts or batches of texts in one of
 * three modes. Every token reaches the host through a callback.
 *
 * How a text is tokenized. The text is cut into segments just after a line feed, a carriage
 * return, '!', '?', ';', U+3002, U+FF01, U+FF1F or U+FF1B, and after at most 512 code points.
 * Within a segment every dictionary word at every position, every ASCII term (a maximal run of
 * ASCII letters, digits and . - _ + # / holding a letter or digit), every plugin candidate and
 * every single character become scored candidates.
 *   - QZ_MODE_ACCURATE returns the best-scoring chain of candidates, without whitespace tokens.
 *   - QZ_MODE_FULL returns exactly the tokens of QZ_MODE_ACCURATE.
 *   - QZ_MODE_SEARCH returns every candidate of two or more characters that is not an unknown
 *     single character, plus the 2- and 3-character pieces of longer all-Han candidates, each
 *     distinct text once per segment, ordered by start and then end position.
 *
 * Ownership. The host owns an engine from a successful qz_engine_new() until qz_engine_free().
 * Configuration records and path strings are read only during the call that receives them.
 * Texts stay the host's; a QzToken handed to a callback is valid only during that callback.
 *
 * Threads. The library keeps no global state, takes no lock, prints nothing and reads no
 * environment variable. Tokenization only reads an engine: any number of threads may call
 * qz_tokenize() and qz_tokenize_batch() on one engine at once. The calls that change an engine
 * (qz_add_word, qz_reload_user_dict, qz_load_plugin, qz_engine_free) must not overlap any other
 * call on the same engine; keeping them apart is the host's duty. Threads are started only
 * inside qz_tokenize_batch() and are joined before it returns.
 *
 * Failures. Every call that can fail returns a QzStatus; nothing is thrown and the process is
 * never aborted by bad input.
 */
#ifndef QUORZEL_H
#define QUORZEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define QZ_API __attribute__((visibility("default")))
#else
#define QZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results ------------------------------------------------------------------------------ */

/* The result of every call that reports one: a plain C int holding one of the values below. */
typedef int QzStatus;

enum {
  QZ_STATUS_OK = 0,             /* success */
  QZ_STATUS_INVALID_UTF8 = 1,   /* ill-formed UTF-8 in a text or a word */
  QZ_STATUS_OUT_OF_MEMORY = 2,  /* an allocation failed */
  QZ_STATUS_INVALID_CONFIG = 3, /* a required pointer was NULL or a mode number was not 0, 1, 2 */
  QZ_STATUS_IO = 4,             /* a dictionary file failed to load, whatever the cause */
  QZ_STATUS_PLUGIN = 5,         /* loading a plugin failed, or a plugin failed while tokenizing */
  QZ_STATUS_INTERNAL = 255      /* any other failure */
};

/* Tokenization modes, passed to the tokenize calls as a plain int. */
typedef enum QzMode {
  QZ_MODE_ACCURATE = 0,
  QZ_MODE_FULL = 1,
  QZ_MODE_SEARCH = 2
} QzMode;

/* Values of QzToken.source: which producer proposed the token. */
enum {
  QZ_SOURCE_BASE_DICT = 1,   /* a word of the base dictionary */
  QZ_SOURCE_USER_DICT = 2,   /* a word of the user dictionary */
  QZ_SOURCE_DOMAIN_DICT = 3, /* reserved; never produced */
  QZ_SOURCE_RULE = 4,        /* an ASCII term, or a piece of a longer Han word (search mode) */
  QZ_SOURCE_UNKNOWN = 5,     /* a single character that no other candidate covered better */
  QZ_SOURCE_PLUGIN = 6       /* a plugin candidate */
};

/* ---- Records ------------------------------------------------------------------------------ */

/* The engine behind an opaque handle. */
typedef struct QzEngine QzEngine;

/* Creation parameters. Only the two paths are read; the other fields are reserved and may hold
 * anything. Both paths name a binary ("QZDICT1") or a text dictionary file and may be NULL. */
typedef struct QzConfig {
  const char* dict_path;      /* base dictionary, NUL-terminated, or NULL */
  const char* user_dict_path; /* user dictionary, NUL-terminated, or NULL */
  uint32_t enable_hmm;           /* not read */
  uint32_t enable_normalization; /* not read */
  uint32_t enable_plugins;       /* not read: plugins load whatever it holds */
  uint32_t reserved[8];          /* not read */
} QzConfig;

/* One token. Offsets count from the start of the whole text the host passed; end positions are
 * exclusive; character positions count Unicode code points. */
typedef struct QzToken {
  uint32_t start_byte;
  uint32_t end_byte;
  uint32_t start_char;
  uint32_t end_char;
  uint32_t word_id; /* the dictionary word's id; 0 when the token is no dictionary word */
  uint16_t pos_id;  /* part-of-speech id of the word (0 when none) */
  uint16_t source;  /* one of QZ_SOURCE_* */
  uint16_t flags;   /* 0, except on plugin tokens, which carry their plugin's flags */
  float score;
} QzToken;

/* Receives one token of qz_tokenize(): the token (valid only during the call), the text pointer
 * and length exactly as passed to qz_tokenize(), and the host's user data. */
typedef void (*QzTokenCallback)(const QzToken* token, const char* text, size_t text_len,
                                void* user_data);

/* Receives one token of qz_tokenize_batch(): the index of its text, the token (valid only during
 * the call), that text's pointer and length exactly as passed, and the host's user data. */
typedef void (*QzBatchCallback)(uint32_t text_index, const QzToken* token, const char* text,
                                size_t text_len, void* user_data);

/* ---- Engine life ---------------------------------------------------------------------------- */

/* Creates an engine. config may be NULL (two empty dictionaries). When config names a base
 * dictionary it is loaded first, then the user dictionary.
 * Returns QZ_STATUS_OK and stores the engine in *out_engine; on any other status *out_engine is
 * NULL. QZ_STATUS_INVALID_CONFIG: out_engine is NULL (nothing is loaded). QZ_STATUS_IO: a
 * dictionary failed to load (missing, malformed, truncated, ill-formed UTF-8, or memory ran out
 * while loading). QZ_STATUS_OUT_OF_MEMORY: the engine itself could not be allocated. A failed
 * call leaves nothing allocated. */
QZ_API QzStatus qz_engine_new(const QzConfig* config, QzEngine** out_engine);

/* Releases an engine: its plugins in load order (each plugin's qz_plugin_free, then its library
 * is closed), then its dictionaries. NULL is a no-op. Must not overlap any other call on the
 * engine. */
QZ_API void qz_engine_free(QzEngine* engine);

/* The fixed text of a status ("ok", "invalid utf-8", "out of memory", "invalid config",
 * "io error", "plugin error", "internal error"; "unknown status" for any other value). The text
 * has static lifetime and the same pointer is returned every time; never free it. */
QZ_API const char* qz_status_message(QzStatus status);

/* ---- Tokenization --------------------------------------------------------------------------- */

/* Tokenizes text_len bytes of UTF-8 at text (not NUL-terminated) in mode (a QzMode value) and
 * calls callback once per token, in order, on the calling thread, before returning. Tokens of a
 * segment are delivered before the next segment is decoded, so on a failure the tokens of all
 * earlier segments have already been delivered and none of the failing segment's.
 * QZ_STATUS_INVALID_CONFIG: engine, text or callback is NULL (text may not be NULL even when
 * text_len is 0), mode is not 0, 1 or 2, or text_len is 4 GiB or more; nothing is delivered.
 * QZ_STATUS_INVALID_UTF8, QZ_STATUS_OUT_OF_MEMORY, QZ_STATUS_PLUGIN, QZ_STATUS_INTERNAL: a
 * segment failed. The callback must not change or free the engine. */
QZ_API QzStatus qz_tokenize(QzEngine* engine, const char* text, size_t text_len, int mode,
                            QzTokenCallback callback, void* user_data);

/* Tokenizes text_count texts (texts[i], text_lens[i] bytes each) on up to thread_count worker
 * threads (0: one per usable processor; the count is not capped by the processor count, and
 * each worker reserves a 16 MiB stack), or on the calling thread alone when a plugin is loaded
 * or one worker suffices. After all texts are tokenized, callback is called on the calling
 * thread for every token, text after text in index order. Delivery stops at the first text, in
 * index order, that failed or whose entry is NULL: none of its tokens are delivered and its
 * status is returned. The callbacks and the status are the same for every thread_count.
 * QZ_STATUS_INVALID_CONFIG: engine, texts, text_lens or callback is NULL; mode is not 0, 1, 2
 * (only examined when text_count > 0); text_count exceeds 4294967296; and, as the status of a
 * text, a NULL entry or a text of 4 GiB or more. Zero texts give QZ_STATUS_OK.
 * QZ_STATUS_OUT_OF_MEMORY: the result tables could not be allocated, or a text ran out of memory.
 * QZ_STATUS_INTERNAL: a worker thread could not be started (nothing is delivered). Texts and
 * both arrays must stay unchanged until the call returns. */
QZ_API QzStatus qz_tokenize_batch(QzEngine* engine, const char* const* texts,
                                  const size_t* text_lens, size_t text_count, int mode,
                                  uint32_t thread_count, QzBatchCallback callback,
                                  void* user_data);

/* ---- Dictionaries --------------------------------------------------------------------------- */

/* Adds one word (word_len bytes of UTF-8 at word) to the user dictionary, or gives new values to
 * a word already there. word_id 0 draws the next id of the engine's counter (1, 2, 3, ...,
 * wrapping from 4294967295 to 1); any other id is stored as given and does not move the counter.
 * A score of -1000000.0 or lower hides the word from tokenization (a tombstone). score and
 * pos_id are stored unchanged. Returns QZ_STATUS_OK, QZ_STATUS_INVALID_CONFIG (engine or word is
 * NULL), QZ_STATUS_INVALID_UTF8 or QZ_STATUS_OUT_OF_MEMORY; an id drawn for a failed word is
 * spent. Must not overlap any other call on the engine. */
QZ_API QzStatus qz_add_word(QzEngine* engine, const char* word, size_t word_len,
                            uint32_t word_id, float score, uint16_t pos_id);

/* Loads a user dictionary file (binary or text) on top of the user dictionary, without clearing
 * it; every word draws a fresh id. Returns QZ_STATUS_OK, QZ_STATUS_INVALID_CONFIG (engine or
 * path is NULL) or QZ_STATUS_IO (after which the words read before the failing line or entry
 * stay). Must not overlap any other call on the engine. */
QZ_API QzStatus qz_reload_user_dict(QzEngine* engine, const char* user_dict_path);

/* ---- Plugins -------------------------------------------------------------------------------- */

/* Opens the plugin library at plugin_path (see quorzel_plugin.h), creates an instance with
 * config_json (handed to the plugin unread, NULL included), checks its info and appends it to the
 * engine's plugins; every later segment asks each plugin, in load order, for candidates. The path
 * is normalised lexically ("." and ".." resolved, repeated "/" dropped); a path written with a
 * "/" is always opened as a path name, relative to the working directory when relative, while a
 * bare file name is searched for by the dynamic loader. Returns QZ_STATUS_OK,
 * QZ_STATUS_INVALID_CONFIG (engine or plugin_path is NULL), QZ_STATUS_PLUGIN (the library could
 * not be opened, lacks an entry point, or its init or info failed or did not match) or
 * QZ_STATUS_OUT_OF_MEMORY (the plugin could not be kept; it has been released). A failed call
 * leaves the engine as it was. Must not overlap any other call on the engine. */
QZ_API QzStatus qz_load_plugin(QzEngine* engine, const char* plugin_path,
                               const char* config_json);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout checks -------------------------------------------------------------------------- */

#ifndef QZ_STATIC_ASSERT
#if defined(__cplusplus)
#define QZ_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define QZ_ALIGNOF(type) alignof(type)
#elif defined(__GNUC__)
/* C99 has neither keyword; GCC and Clang accept both there as extensions. */
#define QZ_STATIC_ASSERT(cond, msg) __extension__ _Static_assert(cond, msg)
#define QZ_ALIGNOF(type) __alignof__(type)
#else
#define QZ_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define QZ_ALIGNOF(type) _Alignof(type)
#endif
#endif

QZ_STATIC_ASSERT(sizeof(QzStatus) == 4, "QzStatus is a C int");
QZ_STATIC_ASSERT(sizeof(QzConfig) == 64, "QzConfig is 64 bytes");
QZ_STATIC_ASSERT(offsetof(QzConfig, dict_path) == 0, "QzConfig.dict_path");
QZ_STATIC_ASSERT(offsetof(QzConfig, user_dict_path) == 8, "QzConfig.user_dict_path");
QZ_STATIC_ASSERT(offsetof(QzConfig, enable_hmm) == 16, "QzConfig.enable_hmm");
QZ_STATIC_ASSERT(offsetof(QzConfig, enable_normalization) == 20, "QzConfig.enable_normalization");
QZ_STATIC_ASSERT(offsetof(QzConfig, enable_plugins) == 24, "QzConfig.enable_plugins");
QZ_STATIC_ASSERT(offsetof(QzConfig, reserved) == 28, "QzConfig.reserved");
QZ_STATIC_ASSERT(sizeof(QzToken) == 32, "QzToken is 32 bytes");
QZ_STATIC_ASSERT(QZ_ALIGNOF(QzToken) == 4, "QzToken is 4-byte aligned");
QZ_STATIC_ASSERT(offsetof(QzToken, start_byte) == 0, "QzToken.start_byte");
QZ_STATIC_ASSERT(offsetof(QzToken, end_byte) == 4, "QzToken.end_byte");
QZ_STATIC_ASSERT(offsetof(QzToken, start_char) == 8, "QzToken.start_char");
QZ_STATIC_ASSERT(offsetof(QzToken, end_char) == 12, "QzToken.end_char");
QZ_STATIC_ASSERT(offsetof(QzToken, word_id) == 16, "QzToken.word_id");
QZ_STATIC_ASSERT(offsetof(QzToken, pos_id) == 20, "QzToken.pos_id");
QZ_STATIC_ASSERT(offsetof(QzToken, source) == 22, "QzToken.source");
QZ_STATIC_ASSERT(offsetof(QzToken, flags) == 24, "QzToken.flags");
QZ_STATIC_ASSERT(offsetof(QzToken, score) == 28, "QzToken.score");

#endif /* QUORZEL_H */
