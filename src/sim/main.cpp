// cutter-sim: a simulated cutter on a serial line.
#include "sim/SimLink.h"
#include "sim/SimNet.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/signalfd.h>
#include <vector>

namespace {

// Printed by --help. This is the simulator's user-facing description of its transports, faults,
// dot-commands and control-channel lines.
const char* const usage =
    R"(Usage: cutter-sim [options]

A simulated cutter. It answers the panel's dot-commands from a settings table
of its own: ESC ".v" name ":" with the value, ESC ".w" name ";" value ":" with
the value now in effect, ESC ".c" command [";" arguments] ":", ESC ".a" with
its version text. Replies end with CR and a stray LF; unknown names get
"error: unknown name". Some answers come later, or as raw bytes and timed
streams; a request sent meanwhile is still answered at once.

Plotter text: two-letter mnemonics, upper or lower case, run together or
separated by ";", each with its numbers separated by "," or blanks, e.g.
"ap0pg0pupdwa;" or "PUPA0,0PRPD10160,0 0,10160 -10160,0PA0,0;". Known:
  PU, PD [x,y ...]   pen up or down, then to each point
  PA, PR [x,y ...]   points absolute, or relative to the head, from now on
  WA                 an empty line once the head is idle; the plotter text
                     after it waits for it
  OC                 the head's position "x,y"
  AP, BJ, FO, PG     accepted and recorded; FO Rx,Ry also runs the
                     registration-mark scan (below)
Unknown mnemonics are ignored (named on standard error). A bare CR, or a
line that is neither a dot-command nor plotter text and does not begin with
a capital letter (an engineering command), gets the prompt "cutter-sim>".

The head: its position in cutter units is the read-only setting "position"
("x,y"); a move takes distance / speed (control "speed"), and a read of
"position" during a move gives the position reached so far. Segments drawn
with the pen down are kept for the control line "plot".

Transports:
  (default)            create a pty and print the path of its far end on the
                       first line of standard output; point the panel at it
  --link PATH          keep a symbolic link at PATH to the pty, as a USB
                       adapter's stable name (/dev/serial/by-id) points at
                       its node; the first line is then PATH
  --device PATH        answer on an existing tty device instead
  --baud N             line speed for --device (default 9600)

Network (instead of the pty):
  --listen ADDRESS     take the panel's connection on ADDRESS (dotted IPv4,
                       port 23, or ADDRESS:PORT) and speak the frame protocol
  --discovery ADDRESS  answer discovery probes on ADDRESS:32001 ("any" for
                       every address)
  --announce TEXT      the discovery answer (default "XOLM cutter-sim 1.0")
  The first line of standard output is then the address and port taken.

Log:
  --log FILE           append every message received, one line each, bytes
                       outside printable ASCII as \xHH (ESC is \x1b)

Faults (each also a control line, see below):
  --silence NAME[:N]   leave requests named NAME ("force", "a" for the version,
                       "*" for all) unanswered, for ever or their first N tries
  --reply REQUEST=TEXT answer the request REQUEST (its text without ESC, e.g.
                       ".vjog:") with the line TEXT (escapes as for "send")
  --slow MS            send replies one byte every MS milliseconds
  --overlong N         pad every reply to N bytes
  --garbage N          send N noise bytes before every reply
  --chatter KIND       never stop talking: endless noise "bytes", endless
                       text "lines", or noise without LF ("nolf")
  --hangup-after N     drop the line when the N-th message arrives
  --set NAME=VALUE     preset a setting (also read-only ones, e.g. position)
  --net FAULT          a fault of the network link: crc:N (every N-th frame
                       with a wrong CRC), dropack:N (every N-th ACK left
                       out), late:N:MS (every N-th answer MS late), cut:N
                       (close in the middle of every N-th frame), refuse:N
                       (every N-th frame of the panel's answered NAK, its
                       text not taken), mute:N (the panel's N-th
                       frame and its resends neither answered nor taken),
                       bytewise:on (one byte per write)
  --loader SWITCH      a fault of the loader: no-enq, garbage:TEXT, nak:K:M
                       (refuse the K-th block of an image M times), silent,
                       small (128-byte blocks with a sum, not 3968 with a
                       CRC), enq-delay:MS (every ENQ comes MS late) or
                       chatty (endless text, never an ENQ)

Diagnostics and the label interconnect:
  ESC ".cdiag_run;" n ":" for 2, 8, 21, 24, 29, 31, 34, 37, 38, 48, 58 and 64
  shows a screen of terminal text (ESC[2J, then ESC[r;cH: the title on row
  1, "diagnostic n" on row 3); 8 also writes the nominal calibration
  constants, 270300 at 0x6000001C and 176000 at 0x60000004 (four cells each,
  most significant first); 43 restores every setting's default.
  ".winterresetsensor:", ".wintersupply;0|1:", ".wintertakeup;0|1:" and
  ".wrev2set;0|1:" answer the value; ".vrev2get:" a revision text;
  ".vdynampresent:" 1; ".vampstatus:" two lines; ".vintertop:",
  ".vintermiddle:", ".vinterbottom:", ".vintertoptake:", ".vintermidtake:",
  ".vinterbottomtake:", ".vinterline:" and ".vinterreed:" sensor values that
  change from read to read; ".vfooutput;1:" a report of 300 lines; ".r:"
  (the job reset) nothing.

Registration-mark scan: "bj1;;fo Rx,Ry;" scans the three targets of a
printed rectangle Rx by Ry units with its origin corner at "rectangle X0 Y0"
(default 0 0): the head moves, pen up, to the origin, to the skew point
(X0, Y0 + Ry), to the scale point (X0 + Rx, Y0) and back to where it began,
at the head's speed; WA answers once it is back. Then ESC ".vfooutput:"
answers "Origin.x,Origin.y,Skew.x,Skew.y,Scale.x,Scale.y" = X0, Y0, X0,
Y0 + Ry + 2 SY, X0 + Rx + 2 SX, Y0 for the sensor's spot "spot SX SY"
(default 0 0); an empty line while the scan moves. Before any scan it
answers "error: bad argument", as without the scan.

Settings kept apart: the common ones ("joyslew", "jog", "stencilforce" ...)
and the line sensor's ("linelength", "linepercent", "scanlength" ...) exist
once; a stored setup holds only the slot settings (acceleration, coordsys,
downspeed, dynamicforce, force, holedistance, loadlength, loadspeed, minangle, mode,
offset, override, serviceloop, speedres, tearsize, upspeed). ESC
".wsetting;N:" stores them as setup N, ESC ".cloadsetup;N:" makes setup N
current.

NVROM: 3000 cells at 0x60000000 + 2 i, preset to the pattern i mod 256, with
the calibration constants in four cells each, most significant first: x
270300 at 0x6000001C, y 176000 at 0x60000004. ESC ".cd;0;ADDR:" reads a
cell, ESC ".cw;0;ADDR;VALUE:" writes one. ESC ".ccalibrate;xd;xm;yd;ym:"
sets each constant to round(constant x d / m). ESC ".e:" and ".e" answer
"0"; ESC ".r:" and ".r" get no answer; ESC ".ceerominit_checksum:" then
ESC ".ceeromSendFlash:" write the cells to flash.

Force table: ESC ".vdynamicforce:" answers "n,v1,f1,...,vn,fn" (velocities in
percent, forces in tenths of a percent); ESC ".wdynamicforce;n;v1;f1;...;:"
stores up to 20 points and answers n, "error: bad argument" when n does not
match the pairs or is above 20. ESC ".wsetting;N:" stores it with the other
settings in setup N, ESC ".cloadsetup;N:" brings it back.

Head moves (the jog window): "joyslew" is the slew speed (1 to 101), "jog"
the jog distance in 1/1016 inch (1 to 254). ESC ".wjogx;1:" and ".wjogx;-1:"
(".wjogy;" for y) move the position by the jog distance; ESC ".wjoyx;S:"
(".wjoyy;S:") starts a slew at S x 10 units a second (a negative S the other
way), ".wjoyx;0:" stops it; the position is worked out when it is read.
They answer the distance moved or the speed taken, "error" for a bad one.

The loader: ESC ".cload38400;1:" enters it; it greets, sends ENQ, takes a
file code (0x0E, 0x0F, 0x12 or 0x14) and ETB, answers NAK, then ACK or NAK
to every block until EOT EOT, and sends ENQ for the next image. An ETB
where a block should start drops a half-received image (and announces
again); 0x1F 0x1F leaves the loader.

Service tool:
  "ec32770" starts the motor-position stream, "ec32771" ends it (and gets an
  empty line): records of X and Y (int32, least significant byte first) and
  CR LF; the value bytes 0x00, 0x0A, 0x0D, 0x11, 0x13 and 0x5C go as 0x5C and
  the byte + 0x20. Record k (from 1) holds X = (k * 2573 + 19) mod 30480000
  and Y = -((k * 4444 + 17) mod 30480000).
  "ec" k ";" for k = 32760 to 32767 (the motor-position plot) answers CR LF,
  then records of A, B, C and D (int32, least significant byte first), each
  followed by CR LF and escaped as above. Record g (from 1, over the replies
  in order) holds A = (g * 7919 + 13) mod 30480000 + 1, but 0 in every 16th
  record, B = -((g * 4447 + 29) mod 30480000 + 1), C = A + g mod 7 - 3 and
  D = B + g mod 5 - 2. The first reply's last record is cut short: 8 data
  bytes, then CR LF.
  ESC ".cdump_mem;A;N:" answers N/4 raw records of 18 bytes: four words, a
  counter byte (the record's number mod 256) and LF; the word at address a
  (A, then 4 further on each) is a * 2654435761 mod 2^32, every byte 0x11
  or 0x13 of it (and of the counter) made 0x12 unless "dump xonxoff on",
  which makes bytes 1 and 2 of every word 0x13 and 0x11.
  ESC ".winterline;I:" answers the reflectance I * 200 / 512, a tenth of it
  while the head lies within W/2 of the line of "line X Y W" on either axis.
  ESC ".wspareout;W:" answers the input byte of the output word W: by its
  mux bits (0x1000, 0x2000) 0x10, 0x98, 0x8C or 0x1C; 0x14 without 0x8000.

Engineering diagnostic:
  ESC ".cdiag_run;19:" shows a few menu lines, then is quiet; ESC alone (a
  message of its own) then enters engineering mode, and "S" 0x03 " S 23 "
  leaves it. In engineering mode a message that begins with "S " is an
  engineering command, not plotter text: "S", the code, the arguments, each
  followed by a blank. Every axis code 0..7 has 50 gains and 19 periods
  (gain i = a * 1000 + i * 7 + 1, period j = a * 100 + j + 10 by default).
  "S 9 a " answers them comma-separated, the first 30 values on one line
  and the other 39 on a second (control "gains split K"); "S 6 a g1 .. g50 "
  and "S 7 a p1 .. p19 " store them (all whole numbers, else nothing);
  "S 19 a " brings back the defaults; "S 8 a " and "S 36 " are taken. The
  motion tests (codes 0, 1, 2, 3, 18, 21, 22, 24 to 34, 37, 38) answer
  after 100 ms: noise lines "noise k", the header "begin <test> <accel>
  <vel>" (e.g. "begin xshoot 4 60"), data lines "x,y" with "0,0" between
  the series, and "eof". Of N data lines the series - 1 separators are
  part; the points are shared out from the first series on, point i of
  series s being x = i + 1, y = (s + 1) * ((i * 37 + 11) mod 201 - 100).

Control channel: standard input, one line each, answered on standard output
by "ok", a value or "error: ..." once it took effect:
  silence NAME [N] | silence off     slow [MS] | slow off
  reply REQUEST [TEXT] | reply off   (as --reply; no TEXT: an empty line)
  overlong N | overlong off          garbage N | garbage off
  chatter bytes|lines|nolf | chatter off   (as --chatter)
  flood BYTES [kind K] [rate R] | flood off   BYTES in 100-byte records, at
               full speed or R records a second, then quiet; K: text (CR LF
               lines, the default), lf (LF-only lines), nul, ff (0xFF), mixed
  hangup [N]   (now, or at the N-th message from now)
  unplug       the pty goes as an unplugged USB device does: the panel's
               writes fail with an I/O error, its reads end, the pty's node
               and the --link go; the cutter runs on (a slew keeps slewing)
               and what it sends meanwhile is lost, as is a message cut off
  replug       the device back: a fresh pty, its path the answer, the
               --link pointed at it
  loader SWITCH (as --loader, blanks for ":") | loader off
  net FAULT (as --net, blanks for ":") | net off
  connections      the count of network connections taken so far
  received         the count of text bytes received since the last ask
                   (a cut file's bytes, CRs included)
  loader images    the images received (code, bytes, CRC-16, blocks) and
                   the count of refused blocks, on one line
  send TEXT    raw bytes now; \r \n \e \\ \xHH allowed (also XON \x11, XOFF \x13)
  set NAME VALUE    get NAME    quit
  plot         the segments drawn since the last ask, "x1,y1-x2,y2;..."
  speed N      head speed in units per second (default 1000000) | speed off
  moving       "yes" while a motion of the head is on, else "no"
  motion stuck | motion off    a head that does not move: WA never answers
  setup N NAME [VALUE]   a value of stored setup N, or set it
  cell ADDR [VALUE]      a memory cell (ADDR decimal or 0x hex), or set it
  nvrom crc        the CRC-16/ARC of the 3000 NVROM cell values as bytes
  nvrom flashed    "yes" once the checksum and flash commands came, else "no"
  constants        the X and Y calibration constants, "X Y"
  slewing      the axes the head is slewing along: "x", "y", "x y" or empty
  stream records N [rate R] [garbage G] [nolf K] [nocr K] [limit K]
               the stream of N records (now while one runs, else at the next
               "ec32770"): R a second or full speed, G noise bytes first, the
               K-th record without its LF, without its CR or beyond the limit
  stream expect [FILE]   the lines and the five counters (points, out of sync,
               lf, cr, bad) a correct decoder ends with; FILE gets the file
  dump stop-after K | dump stop-after off   K records of a dump, then silence
  dump xonxoff on|off    dump words with the bytes 0x11 and 0x13
  line X Y W | line off  a printed line for the line sensor
  spare answer N | spare answer off   the spare input byte, forced
  rectangle X0 Y0  the scanned rectangle's origin corner, in cutter units
  spot SX SY       the registration sensor's spot size, in cutter units
  fooutput mirror x|y|off    ".vfooutput:" gives Scale.x (x) or Skew.y (y)
               mirrored about the origin (2 Origin - value); off: neither
  fooutput broken five|word|off   ".vfooutput:" gives five fields only, or
               the word "lost" for Skew.x; off: all six numbers
  gains split K    "S 9" answers K values on its first line (default 30)
  gains A          the 50 gains and 19 periods of axis code A, comma-separated
  capture lines N [series M] [noise K]   the motion tests' record: N data
               lines (default 200), M series (1 to 8, default 2), K noise
               lines before the header (default 1)
  capture no-begin | capture no-eof | capture off   the record without its
               header, without its "eof", or back to the defaults
  motor records N  the records of each "ec" reply of the plot (default 1024)
  motor expect     the count of records with A and B not 0 among the first
                   1024 complete ones of each reply: what a correct plot shows
The end of standard input leaves the simulator running; it stops on quit,
a hang-up, SIGTERM, SIGINT or SIGHUP.
)";

// Parsed command-line state. An empty string means the option was not given. controls holds the
// fault switches already rewritten as control lines, in command-line order.
struct TArguments {
    std::string device;
    std::string link;
    int baud = 9600;
    std::string log;
    std::string listen;
    std::string discovery;
    std::string announce;
    std::vector<std::string> controls;
};

// "NAME=VALUE" as the control line "verb NAME VALUE".
std::string NameValueControl(const char* verb, const std::string& v) {
    // Splits at the first '=' only, so the value may contain '='. Example: --set position=5,5
    // becomes "set position 5,5", and --reply .vjog:=42 becomes "reply .vjog: 42". Without '=',
    // the whole text is passed as the name.
    const size_t equals = v.find('=');
    return equals == std::string::npos
               ? verb + (" " + v)
               : verb + (" " + v.substr(0, equals)) + " " + v.substr(equals + 1);
}

// Each fault switch becomes the control line that does the same.
struct TSwitch {
    // The command-line switch, compared exactly.
    const char* option;
    // Turns the switch's value into the equivalent control-channel line.
    std::string (*control)(const std::string& value);
};

// Every fault switch is turned into a control line, so the command line and standard input share
// one parser, TSimFaults::Apply or TSimNetFaults::Apply.
const TSwitch switches[] = {
    {"--silence",
     [](const std::string& v) {
         // Only the first colon is replaced: "force:3" becomes "silence force 3", while "*" stays
         // "silence *".
         size_t colon = v.find(':');
         return colon == std::string::npos
                    ? "silence " + v
                    : "silence " + v.substr(0, colon) + " " + v.substr(colon + 1);
     }},
    {"--slow", [](const std::string& v) { return "slow " + v; }},
    {"--reply", [](const std::string& v) { return NameValueControl("reply", v); }},
    {"--loader",
     [](const std::string& v) {
         std::string words = v;
         // Every colon becomes a blank, including any inside the garbage text; "nak:2:3" becomes
         // "loader nak 2 3".
         for (char& c : words)
             if (c == ':') c = ' ';
         return "loader " + words;
     }},
    {"--net",
     [](const std::string& v) {
         std::string words = v;
         // "late:3:500" becomes "net late 3 500"; each net control line is later routed to
         // TSimNetFaults by its verb.
         for (char& c : words)
             if (c == ':') c = ' ';
         return "net " + words;
     }},
    {"--overlong", [](const std::string& v) { return "overlong " + v; }},
    {"--garbage", [](const std::string& v) { return "garbage " + v; }},
    {"--chatter", [](const std::string& v) { return "chatter " + v; }},
    {"--hangup-after", [](const std::string& v) { return "hangup " + v; }},
    {"--set", [](const std::string& v) { return NameValueControl("set", v); }},
};

bool ParseArguments(int argc, char** argv, TArguments& arguments) {
    // Options are read in pairs. The value is the next argument whatever it looks like, so a value
    // beginning with "--" is still taken as the value.
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // Help wins wherever it appears: the usage is printed and the process exits with 0 before
        // any other option is checked.
        if (option == "--help" || option == "-h") {
            fputs(usage, stdout);
            exit(0);
        }
        // An option given as the last argument has no value and stops parsing with failure; main
        // then returns 2.
        if (i + 1 >= argc) {
            fprintf(stderr, "cutter-sim: %s needs a value\n", option.c_str());
            return false;
        }
        std::string value = argv[++i];
        // A transport option given twice keeps its last value, whereas fault switches accumulate.
        if (option == "--device")
            arguments.device = value;
        else if (option == "--link")
            arguments.link = value;
        else if (option == "--baud")
            arguments.baud = atoi(value.c_str());
        else if (option == "--log")
            arguments.log = value;
        else if (option == "--listen")
            arguments.listen = value;
        else if (option == "--discovery")
            arguments.discovery = value;
        else if (option == "--announce")
            arguments.announce = value;
        else {
            bool known = false;
            // Each occurrence of a fault switch adds its own control line, so repeated switches
            // are applied in order.
            for (const TSwitch& entry : switches)
                if (option == entry.option) {
                    arguments.controls.push_back(entry.control(value));
                    known = true;
                }
            // An unknown option ends parsing at once; options after it are not read.
            if (!known) {
                fprintf(stderr, "cutter-sim: unknown option %s (see --help)\n", option.c_str());
                return false;
            }
        }
    }
    return true;
}

int StopSignals() {
    // The signals are blocked before signalfd is created, so TERM, INT and HUP reach the process
    // only as readable events on the returned descriptor instead of killing it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    // With SIGPIPE ignored, a write to a closed peer or pipe fails with EPIPE instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
    // Returns -1 if signalfd fails. The descriptor is closed on exec.
    return signalfd(-1, &set, SFD_CLOEXEC);
}

int RunNetwork(const TArguments& arguments, TSimCutter& cutter, TSimFaults& faults,
               TSimNetFaults& netFaults) {
    // The network transport replaces the pty or device path; main's fault state and cutter are
    // shared with it by reference.
    TSimNet net(cutter, faults, netFaults);
    // Without --announce the discovery answer stays whatever TSimNet starts with.
    if (!arguments.announce.empty()) net.announcement = arguments.announce;
    // Setup order is log, listen, discovery. Any failure returns 1 with errno's text, before
    // anything is printed on standard output.
    if (!arguments.log.empty() && !net.OpenLog(arguments.log)) {
        fprintf(stderr, "cutter-sim: cannot open log %s: %s\n", arguments.log.c_str(),
                strerror(errno));
        return 1;
    }
    std::string bound;
    if (!arguments.listen.empty() && !net.Listen(arguments.listen, bound)) {
        fprintf(stderr, "cutter-sim: cannot listen on %s: %s\n", arguments.listen.c_str(),
                strerror(errno));
        return 1;
    }
    if (!arguments.discovery.empty() && !net.AnswerDiscovery(arguments.discovery)) {
        fprintf(stderr, "cutter-sim: cannot answer discovery on %s: %s\n",
                arguments.discovery.c_str(), strerror(errno));
        return 1;
    }
    // The first output line is the bound address when --listen was given; with only --discovery it
    // is "udp " followed by the discovery address.
    printf("%s\n", bound.empty() ? ("udp " + arguments.discovery).c_str() : bound.c_str());
    // Flushed so that a process reading the pipe gets the address before Run takes over.
    fflush(stdout);
    // Signals are blocked only after setup succeeded, so a signal during setup still has its
    // default effect.
    int stop = StopSignals();
    // Descriptors 0 and 1 carry the control channel; the stop descriptor ends the loop on a
    // signal.
    return net.Run(0, 1, stop);
}

} // namespace

int main(int argc, char** argv) {
    TArguments arguments;
    // Exit code 2 means bad arguments or a refused fault; 1 means a transport or log could not be
    // opened.
    if (!ParseArguments(argc, argv, arguments)) return 2;
    TSimCutter cutter;
    TSimFaults faults;
    TSimNetFaults netFaults;
    // Faults from the command line are applied before any transport opens, so they are in effect
    // from the first byte.
    for (const std::string& line : arguments.controls) {
        std::string answer =
            TSimNetFaults::IsNetControl(line) ? netFaults.Apply(line) : faults.Apply(line, cutter);
        // A prefix test: any answer starting with "error" rejects the whole command line.
        if (answer.rfind("error", 0) == 0) {
            fprintf(stderr, "cutter-sim: %s: %s\n", line.c_str(), answer.c_str());
            return 2;
        }
    }
    // Giving either --listen or --discovery selects the network; --device is then not used.
    const bool network = !arguments.listen.empty() || !arguments.discovery.empty();
    // --link only makes sense for the simulator's own pty, so it is refused with the network or
    // with --device.
    if (!arguments.link.empty() && (network || !arguments.device.empty())) {
        fprintf(stderr, "cutter-sim: --link is for the simulator's own pty\n");
        return 2;
    }
    if (network) return RunNetwork(arguments, cutter, faults, netFaults);
    TSimLink link(cutter, faults);
    // The log is opened before the line, so a log failure leaves no pty or device behind in use.
    if (!arguments.log.empty() && !link.OpenLog(arguments.log)) {
        fprintf(stderr, "cutter-sim: cannot open log %s: %s\n", arguments.log.c_str(),
                strerror(errno));
        return 1;
    }
    if (arguments.device.empty()) {
        // An empty path means the pty could not be created; errno explains why.
        std::string path = link.OpenPty();
        if (path.empty()) {
            fprintf(stderr, "cutter-sim: cannot create a pty: %s\n", strerror(errno));
            return 1;
        }
        if (!arguments.link.empty()) {
            // The link is kept before the first line is printed, so a reader can open that path as
            // soon as it reads it.
            if (!link.KeepLink(arguments.link)) {
                fprintf(stderr, "cutter-sim: cannot keep a link at %s: %s\n",
                        arguments.link.c_str(), strerror(errno));
                return 1;
            }
            // With --link, the first line names the link rather than the pty's own node.
            path = arguments.link;
        }
        printf("%s\n", path.c_str());
    } else if (!link.OpenDevice(arguments.device, arguments.baud)) {
        fprintf(stderr, "cutter-sim: cannot open %s: %s\n", arguments.device.c_str(),
                strerror(errno));
        return 1;
    } else {
        printf("%s\n", arguments.device.c_str());
    }
    // Flushed so that the path reaches a reading process before Run blocks.
    fflush(stdout);
    int stop = StopSignals();
    // Runs until quit, a hang-up or a stop signal; its result becomes the exit code.
    return link.Run(0, 1, stop);
}
