/*
 * tokenize -- prints the tokens of a text, one per line.
 *
 *   tokenize [-m accurate|full|search] [-d DICT] [-u USERDICT] [TEXT]
 *
 * Creates an engine with the given base and user dictionaries (binary or text files), tokenizes
 * TEXT, or standard input when no TEXT is given, and prints for every token its text, its byte
 * range, its character range and the source that proposed it, separated by tabs.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorzel.h"

static const char* source_name(uint16_t source) {
  switch (source) {
    case QZ_SOURCE_BASE_DICT: return "base_dict";
    case QZ_SOURCE_USER_DICT: return "user_dict";
    case QZ_SOURCE_DOMAIN_DICT: return "domain_dict";
    case QZ_SOURCE_RULE: return "rule";
    case QZ_SOURCE_UNKNOWN: return "unknown";
    case QZ_SOURCE_PLUGIN: return "plugin";
    default: return "?";
  }
}

static void print_token(const QzToken* token, const char* text, size_t text_len,
                        void* user_data) {
  (void)text_len;
  (void)user_data;
  printf("%.*s\t%u..%u\t%u..%u\t%s\n", (int)(token->end_byte - token->start_byte),
         text + token->start_byte, (unsigned)token->start_byte, (unsigned)token->end_byte,
         (unsigned)token->start_char, (unsigned)token->end_char, source_name(token->source));
}

/* Reads all of standard input into a heap buffer; returns NULL when memory runs out. */
static char* read_stdin(size_t* out_len) {
  size_t len = 0;
  size_t cap = 4096;
  char* buf = malloc(cap);
  size_t n;
  if (buf == NULL) return NULL;
  while ((n = fread(buf + len, 1, cap - len, stdin)) > 0) {
    len += n;
    if (len == cap) {
      char* grown = realloc(buf, cap * 2);
      if (grown == NULL) {
        free(buf);
        return NULL;
      }
      buf = grown;
      cap *= 2;
    }
  }
  *out_len = len;
  return buf;
}

static int usage(void) {
  fprintf(stderr, "usage: tokenize [-m accurate|full|search] [-d DICT] [-u USERDICT] [TEXT]\n");
  return 2;
}

int main(int argc, char** argv) {
  QzConfig config;
  QzEngine* engine = NULL;
  int mode = QZ_MODE_ACCURATE;
  const char* text = NULL;
  char* input = NULL;
  size_t text_len = 0;
  QzStatus status;
  int i;

  memset(&config, 0, sizeof config);
  for (i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "-m") == 0 || strcmp(arg, "-d") == 0 || strcmp(arg, "-u") == 0) {
      const char* value;
      if (i + 1 >= argc) return usage();
      value = argv[++i];
      if (arg[1] == 'd') {
        config.dict_path = value;
      } else if (arg[1] == 'u') {
        config.user_dict_path = value;
      } else if (strcmp(value, "accurate") == 0) {
        mode = QZ_MODE_ACCURATE;
      } else if (strcmp(value, "full") == 0) {
        mode = QZ_MODE_FULL;
      } else if (strcmp(value, "search") == 0) {
        mode = QZ_MODE_SEARCH;
      } else {
        return usage();
      }
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return usage();
    } else if (text == NULL) {
      text = arg;
      text_len = strlen(arg);
    } else {
      return usage();
    }
  }

  if (text == NULL) {
    input = read_stdin(&text_len);
    if (input == NULL) {
      fprintf(stderr, "tokenize: out of memory reading standard input\n");
      return 1;
    }
    text = input;
  }

  status = qz_engine_new(&config, &engine);
  if (status != QZ_STATUS_OK) {
    fprintf(stderr, "tokenize: cannot create the engine: %s\n", qz_status_message(status));
    free(input);
    return 1;
  }
  status = qz_tokenize(engine, text, text_len, mode, print_token, NULL);
  qz_engine_free(engine);
  free(input);
  if (status != QZ_STATUS_OK) {
    fprintf(stderr, "tokenize: %s\n", qz_status_message(status));
    return 1;
  }
  return 0;
}
