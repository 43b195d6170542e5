#pragma once
// Answers level.sh's requests of one job, keeping the host running.
// host_command: the host's argv, null-terminated. Returns the exit status.
int serve(char** host_command);
