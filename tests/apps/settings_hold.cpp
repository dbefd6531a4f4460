// settings_hold DATABASE PROGRAM [ARGUMENT]...
//
// Runs PROGRAM as another program of the user while this one holds the settings database
// DATABASE exclusively (BEGIN EXCLUSIVE), as a program in the middle of a long write does;
// the hold ends when PROGRAM does. Ends with PROGRAM's exit code, 128 + the signal that
// ended it, or 2 when the database cannot be held or PROGRAM not started.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: settings_hold DATABASE PROGRAM [ARGUMENT]...\n");
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "settings_hold: cannot hold %s\n", argv[1]);
        sqlite3_close(db);
        return 2;
    }
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[2], argv + 2);
        std::perror("settings_hold");
        _exit(127);
    }
    int status = 0;
    const bool ran = child > 0 && waitpid(child, &status, 0) == child;
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (!ran) return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
