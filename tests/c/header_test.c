/*
 * The public headers as hosts and plugins see them. This file is compiled as C99 and as C++,
 * with every warning an error, as part of the build; nothing in it runs. It pins what a
 * compiled host depends on: the numbers of the interface, the type of every record field and
 * the prototype of every function and callback.
 */
#include "quorzel.h"
#include "quorzel_plugin.h"
/* A second inclusion must be harmless. */
#include "quorzel.h"
#include "quorzel_plugin.h"

QZ_STATIC_ASSERT(QZ_STATUS_OK == 0 && QZ_STATUS_INVALID_UTF8 == 1 &&
                     QZ_STATUS_OUT_OF_MEMORY == 2 && QZ_STATUS_INVALID_CONFIG == 3 &&
                     QZ_STATUS_IO == 4 && QZ_STATUS_PLUGIN == 5 && QZ_STATUS_INTERNAL == 255,
                 "status numbers");
QZ_STATIC_ASSERT(QZ_MODE_ACCURATE == 0 && QZ_MODE_FULL == 1 && QZ_MODE_SEARCH == 2,
                 "mode numbers");
QZ_STATIC_ASSERT(QZ_SOURCE_BASE_DICT == 1 && QZ_SOURCE_USER_DICT == 2 &&
                     QZ_SOURCE_DOMAIN_DICT == 3 && QZ_SOURCE_RULE == 4 &&
                     QZ_SOURCE_UNKNOWN == 5 && QZ_SOURCE_PLUGIN == 6,
                 "token sources");
QZ_STATIC_ASSERT(QZ_PLUGIN_ABI_VERSION == 1 && QZ_PLUGIN_KIND_CANDIDATES == 1,
                 "plugin ABI version and kind");

/* Callbacks written by a host and by the library, with exactly the parameters they receive. */
static void header_test_on_token(const QzToken* token, const char* text, size_t text_len,
                                 void* user_data) {
  (void)token;
  (void)text;
  (void)text_len;
  (void)user_data;
}

static void header_test_on_batch_token(uint32_t text_index, const QzToken* token,
                                       const char* text, size_t text_len, void* user_data) {
  (void)text_index;
  (void)token;
  (void)text;
  (void)text_len;
  (void)user_data;
}

static void header_test_on_candidate(const QzPluginCandidate* candidate, void* user_data) {
  (void)candidate;
  (void)user_data;
}

/* Every entry point, through a pointer of the type a host or the loader uses for it: a changed
 * prototype no longer converts and breaks the build. */
struct header_test_entry_points {
  QzStatus (*engine_new)(const QzConfig*, QzEngine**);
  void (*engine_free)(QzEngine*);
  const char* (*status_message)(QzStatus);
  QzStatus (*tokenize)(QzEngine*, const char*, size_t, int, QzTokenCallback, void*);
  QzStatus (*tokenize_batch)(QzEngine*, const char* const*, const size_t*, size_t, int, uint32_t,
                             QzBatchCallback, void*);
  QzStatus (*add_word)(QzEngine*, const char*, size_t, uint32_t, float, uint16_t);
  QzStatus (*reload_user_dict)(QzEngine*, const char*);
  QzStatus (*load_plugin)(QzEngine*, const char*, const char*);
  QzPluginInitFn plugin_init;
  QzPluginFreeFn plugin_free;
  QzPluginGetInfoFn plugin_get_info;
  QzPluginProvideCandidatesFn plugin_provide_candidates;
  QzTokenCallback on_token;
  QzBatchCallback on_batch_token;
  QzCandidateCallback on_candidate;
};

struct header_test_entry_points header_test_entry_points = {
    qz_engine_new,        qz_engine_free,      qz_status_message,  qz_tokenize,
    qz_tokenize_batch,    qz_add_word,         qz_reload_user_dict, qz_load_plugin,
    qz_plugin_init,       qz_plugin_free,      qz_plugin_get_info, qz_plugin_provide_candidates,
    header_test_on_token, header_test_on_batch_token, header_test_on_candidate};

/* The field types, through pointers that convert only from exactly that type. */
void header_test_field_types(QzConfig* config, QzToken* token, QzPluginInfo* info,
                             QzPluginInput* input, QzPluginCandidate* candidate);
void header_test_field_types(QzConfig* config, QzToken* token, QzPluginInfo* info,
                             QzPluginInput* input, QzPluginCandidate* candidate) {
  const char** config_paths[2] = {&config->dict_path, &config->user_dict_path};
  uint32_t* config_words[4] = {&config->enable_hmm, &config->enable_normalization,
                               &config->enable_plugins, &config->reserved[7]};
  uint32_t* token_u32[5] = {&token->start_byte, &token->end_byte, &token->start_char,
                            &token->end_char, &token->word_id};
  uint16_t* token_u16[3] = {&token->pos_id, &token->source, &token->flags};
  float* token_score = &token->score;
  uint32_t* info_u32[2] = {&info->abi_version, &info->kind};
  const char** info_names[2] = {&info->name, &info->version};
  const char** input_text = &input->text;
  size_t* input_text_len = &input->text_len;
  uint32_t* input_char_len = &input->char_len;
  uint32_t* candidate_u32[2] = {&candidate->start_char, &candidate->end_char};
  float* candidate_score = &candidate->score;
  uint16_t* candidate_u16[2] = {&candidate->source, &candidate->flags};
  QzMode mode = QZ_MODE_SEARCH;
  (void)config_paths;
  (void)config_words;
  (void)token_u32;
  (void)token_u16;
  (void)token_score;
  (void)info_u32;
  (void)info_names;
  (void)input_text;
  (void)input_text_len;
  (void)input_char_len;
  (void)candidate_u32;
  (void)candidate_score;
  (void)candidate_u16;
  (void)mode;
}
