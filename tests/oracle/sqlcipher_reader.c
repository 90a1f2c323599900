/* An independent reader for the encrypted library database, built from the reference SQLCipher
 * (npm @journeyapps/sqlcipher) and run by the tests as a separate process, so that what our
 * own SQLite writes is judged by the implementation that devices and rekordbox follow.
 *
 *   sqlcipher_reader DB KEY           opens with SQLCipher's defaults, checks the file and
 *                                     prints {"integrity": [...], "tables": {...}} as JSON
 *   sqlcipher_reader DB KEY --exec SQLFILE
 *                                     first runs the SQL script in SQLFILE (creating DB)
 *
 * Exit 0 when every step succeeded; 2 with the reason on standard error otherwise. */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void die(sqlite3* db, const char* what) {
    fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : "");
    exit(2);
}

static void put_json_string(const unsigned char* s, int n) {
    putchar('"');
    for (int i = 0; i < n; ++i) {
        const unsigned char c = s[i];
        if (c == '"' || c == '\\') {
            printf("\\%c", c);
        } else if (c < 0x20) {
            printf("\\u%04x", c);
        } else {
            putchar(c);
        }
    }
    putchar('"');
}

static void put_value(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL:
            fputs("null", stdout);
            break;
        case SQLITE_INTEGER:
            printf("%lld", (long long)sqlite3_column_int64(st, i));
            break;
        case SQLITE_FLOAT:
            printf("%.17g", sqlite3_column_double(st, i));
            break;
        default: /* text, and blobs shown as their bytes */
            put_json_string(sqlite3_column_text(st, i), sqlite3_column_bytes(st, i));
    }
}

/* Prints the rows of `sql` as [[v, ...], ...]; with `names`, first the column names. */
static void put_rows(sqlite3* db, const char* sql, int names) {
    sqlite3_stmt* st = NULL;
    if (sqlite3_prepare_v2(db, sql, -1, &st, NULL) != SQLITE_OK) die(db, sql);
    const int n = sqlite3_column_count(st);
    if (names) {
        fputs("\"columns\": [", stdout);
        for (int i = 0; i < n; ++i) {
            if (i) putchar(',');
            const char* c = sqlite3_column_name(st, i);
            put_json_string((const unsigned char*)c, (int)strlen(c));
        }
        fputs("], \"rows\": ", stdout);
    }
    putchar('[');
    int rc, first = 1;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        fputs(first ? "[" : ",[", stdout);
        first = 0;
        for (int i = 0; i < n; ++i) {
            if (i) putchar(',');
            put_value(st, i);
        }
        putchar(']');
    }
    if (rc != SQLITE_DONE) die(db, sql);
    putchar(']');
    sqlite3_finalize(st);
}

static char* read_file(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) die(NULL, path);
    size_t cap = 1 << 16, len = 0, got;
    char* buf = malloc(cap);
    while ((got = fread(buf + len, 1, cap - len - 1, f)) > 0) {
        len += got;
        if (cap - len < 2) buf = realloc(buf, cap *= 2);
    }
    fclose(f);
    buf[len] = '\0';
    return buf;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fputs("usage: sqlcipher_reader DB KEY [--exec SQLFILE]\n", stderr);
        return 2;
    }
    const int exec = argc > 4 && strcmp(argv[3], "--exec") == 0;
    sqlite3* db = NULL;
    const int flags = exec ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(argv[1], &db, flags, NULL) != SQLITE_OK) die(db, "open");
    if (sqlite3_key(db, argv[2], (int)strlen(argv[2])) != SQLITE_OK) die(db, "key");
    if (exec) {
        char* script = read_file(argv[4]);
        char* err = NULL;
        if (sqlite3_exec(db, script, NULL, NULL, &err) != SQLITE_OK) {
            fprintf(stderr, "exec: %s\n", err ? err : "");
            return 2;
        }
        free(script);
    }
    fputs("{\"integrity\": ", stdout);
    put_rows(db, "PRAGMA cipher_integrity_check", 0);
    fputs(", \"tables\": {", stdout);

    sqlite3_stmt* tables = NULL;
    const char* list = "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name";
    if (sqlite3_prepare_v2(db, list, -1, &tables, NULL) != SQLITE_OK) die(db, "list tables");
    int rc, first = 1;
    while ((rc = sqlite3_step(tables)) == SQLITE_ROW) {
        const char* name = (const char*)sqlite3_column_text(tables, 0);
        char* sql = sqlite3_mprintf("SELECT * FROM \"%w\" ORDER BY rowid", name);
        if (!first) putchar(',');
        first = 0;
        put_json_string((const unsigned char*)name, (int)strlen(name));
        fputs(": {", stdout);
        put_rows(db, sql, 1);
        putchar('}');
        sqlite3_free(sql);
    }
    if (rc != SQLITE_DONE) die(db, "list tables");
    sqlite3_finalize(tables);
    puts("}}");
    if (sqlite3_close(db) != SQLITE_OK) die(db, "close");
    return 0;
}
