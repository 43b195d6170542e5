#pragma once
// One job of a folder run: the host (`host.exe batch` under Wine) started once
// and kept, level.sh's requests answered one after the other.
//
// level.sh -> serve, on standard input, each request NUL-terminated fields
// ending with an empty one; each answered with one line on standard output:
//   probe IN                 -> the line `level_codec probe IN` prints
//   level DECODE LOG DECODER_LOG ENCODER_LOG H HOST_ARG... ENCODER_ARG...
//                            -> "D H E": decoding failed (1) or not (0), the
//                               host's exit code for the file, the encoder's
//                               exit status (128 + signal; 0 without one)
//                            An ENCODER_ARG... of level.sh's own shape is
//                            encoded in-process (encoding.h), to the same
//                            file and exit status as that ffmpeg command;
//                            any other is started as a program.
// serve -> host: the request "MODE HOST_ARG..." (MODE: S or F for a streamed
// or a file input, then for the output), audio as frames (4-byte
// little-endian length, bytes; length 0 ends the file's stream) both ways,
// and the host's lines on its standard error up to "\x1e" "end N".
//
// host_command: the host's argv, null-terminated. Returns serve's exit status:
// the host's where the host ends.
int serve(char** host_command);
