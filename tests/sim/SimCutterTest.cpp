/*
 * Drives the simulated cutter through its escape dot-commands: each request is the escape
 * character plus text passed to Answer, and the optional reply is checked. Most checks run as a
 * scripted exchange on one cutter, so every step sees the state the earlier ones left. The tests
 * cover reading defaults, writing with clamping or refusal, and error replies. They also cover
 * setups that hold some settings but not others, the NVROM cell pattern with its calibration
 * constants and CRC, and the fault controls applied through TSimFaults. Request naming, force
 * tables and jogging timed by a fake clock are covered too.
 */
#include "sim/SimCutter.h"
#include "FakeClock.h"
#include "sim/SimFaults.h"
#include "sim/SimLoader.h"
#include "sim/SimNvrom.h"

#include <gtest/gtest.h>

namespace {

// Requests in the tables are kept without the escape character and get it here, so each reaches
// Answer as a dot-command.
std::string Esc(const std::string& text) {
    return "\x1b" + text;
}

struct TExchange {
    const char* request; // without the escape character
    const char* reply;   // nullptr: no reply
};

// Runs the script in order on one cutter, so a step's expected reply depends on the writes before
// it.
void Converse(TSimCutter& cutter, std::initializer_list<TExchange> script) {
    for (const TExchange& step : script) {
        SCOPED_TRACE(step.request);
        std::optional<std::string> reply = cutter.Answer(Esc(step.request));
        // A null reply expects no answer; the message dereferences reply only when gtest streams
        // it, which happens just on failure, when a reply is there. Otherwise value_or turns a
        // missing reply into a readable mismatch.
        if (!step.reply)
            EXPECT_FALSE(reply.has_value()) << *reply;
        else
            EXPECT_EQ(reply.value_or("<none>"), step.reply);
    }
}

// Every request the panel's settings access sends, typed here apart from
// both tables, so a name mistyped on either side fails.
const char* const panelRequests[] = {
    ".voffset:",
    ".woffset;25:",
    ".vholedistance:",
    ".wholedistance;51:",
    ".vtearsize:",
    ".wtearsize;0:",
    ".vrubberbackupoffset:",
    ".wrubberbackupoffset;0:",
    ".vrubbershortvector:",
    ".wrubbershortvector;10:",
    ".vanticipationvinyl:",
    ".wanticipationvinyl;195:",
    ".vanticipationrubber:",
    ".wanticipationrubber;24:",
    ".vloadlength:",
    ".wloadlength;1016:",
    ".vforce:",
    ".wforce;500:",
    ".vrubberscratchforce:",
    ".wrubberscratchforce;100:",
    ".vstencilforce:",
    ".wstencilforce;300:",
    ".vdownspeed:",
    ".wdownspeed;50:",
    ".vrubberbackupmultiplier:",
    ".wrubberbackupmultiplier;1:",
    ".vrubberminimumangle:",
    ".wrubberminimumangle;30:",
    ".vminangle:",
    ".wminangle;30:",
    ".vacceleration:",
    ".wacceleration;100:",
    ".vloadspeed:",
    ".wloadspeed;50:",
    ".vupspeed:",
    ".wupspeed;80:",
    ".vmodel:",
    ".wmodel;591:",
    ".vjoyoffset:",
    ".wjoyoffset;include:",
    ".vmaxvel:",
    ".wmaxvel;100:",
    ".vminvel:",
    ".wminvel;10:",
    ".voverride:",
    ".woverride;on:",
    ".vorigin_offset:",
    ".worigin_offset;off:",
    ".vserviceloop:",
    ".wserviceloop;on:",
    ".vspeedres:",
    ".wspeedres;10:",
    ".voldoh:",
    ".woldoh;on:",
    ".vexpandmode:",
    ".wexpandmode;off:",
    ".vmedia_height_sensor:",
    ".wmedia_height_sensor;on:",
    ".vhighresolution:",
    ".whighresolution;off:",
    ".vautofo:",
    ".wautofo;on:",
    ".vallowspeed:",
    ".wallowspeed;off:",
    ".vstate:",
    ".wstate;unload:",
    ".vmode:",
    ".wmode;pounce:",
    ".vcoordsys:",
    ".wcoordsys;cr:",
    ".vlanguage:",
    ".wlanguage;dmpl:",
    ".vposition:",
    ".vsetting:",
    ".cloadsetup;2:",
    ".wsetting;3:",
    ".wjoystick;ton:",
    ".wjoystick;toff:",
    ".cd;0;1610612764:",
    ".cw;0;1610612736;18:",
    ".vorvix:",
    ".worvix;1235;56;78;fill;250:",
    ".a",
    // the Main Menu page's own and the line sensor page's
    ".vscansensorxoffset:",
    ".wscansensorxoffset;10:",
    ".vscansensoryoffset:",
    ".wscansensoryoffset;10:",
    ".vscanxoffset:",
    ".wscanxoffset;10:",
    ".vscanyoffset:",
    ".wscanyoffset;10:",
    ".vscanoriginxoffset:",
    ".wscanoriginxoffset;10:",
    ".vscanoriginyoffset:",
    ".wscanoriginyoffset;10:",
    ".vscanlength:",
    ".wscanlength;10:",
    ".vscanvelocity:",
    ".wscanvelocity;10:",
    ".vtarget:",
    ".wtarget;10:",
    ".vscandirection:",
    ".wscandirection;10:",
    ".vscalescandirection:",
    ".wscalescandirection;10:",
    ".vskewscandirection:",
    ".wskewscandirection;10:",
    ".vscalexscanoffset:",
    ".wscalexscanoffset;10:",
    ".vscaleyscanoffset:",
    ".wscaleyscanoffset;10:",
    ".vskewxscanoffset:",
    ".wskewxscanoffset;10:",
    ".vskewyscanoffset:",
    ".wskewyscanoffset;10:",
    ".vscalextargetlocation:",
    ".wscalextargetlocation;10:",
    ".vscaleytargetlocation:",
    ".wscaleytargetlocation;10:",
    ".vskewxtargetlocation:",
    ".wskewxtargetlocation;10:",
    ".vskewytargetlocation:",
    ".wskewytargetlocation;10:",
    ".vsensorsize:",
    ".wsensorsize;12;-8:",
    ".vskewpoint:",
    ".wskewpoint;on:",
    ".verror_message:",
    ".werror_mes:",
    ".vheight:",
    // the dynamic force and jog windows
    ".vdynamicforce:",
    ".wdynamicforce;2;1;500;30;450;:",
    ".vjoyslew:",
    ".wjoyslew;24:",
    ".vjog:",
    ".wjog;10:",
    ".wjogx;1:",
    ".wjogx;-1:",
    ".wjogy;1:",
    ".wjogy;-1:",
    ".wjoyx;24:",
    ".wjoyx;0:",
    ".wjoyy;-24:",
    ".wjoyy;0:",
};

} // namespace

// All requests run on one cutter in table order, so writes such as the state and setup ones act on
// what earlier entries left. The ASSERT stops before the dereference when no reply came, and rfind
// at position 0 tests only for an error prefix.
TEST(SimCutter, AnswersEveryRequestOfThePanelsSettings) {
    TSimCutter cutter;
    for (const char* request : panelRequests) {
        std::optional<std::string> reply = cutter.Answer(Esc(request));
        ASSERT_TRUE(reply.has_value()) << request;
        EXPECT_EQ(reply->rfind("error", 0), std::string::npos) << request << " -> " << *reply;
    }
}

// A write replies with the value held afterwards, so a refused write shows the old value: force
// 2000 clamps to 1000, -5 clamps to 1, and then 12x and an empty value leave that 1.
TEST(SimCutter, ReadsDefaultsAndKeepsWhatIsWritten) {
    TSimCutter cutter;
    Converse(cutter, {
                         {".vforce:", "500"},
                         {".wforce;620:", "620"},
                         {".vforce:", "620"},
                         {".wforce;2000:", "1000"}, // clamped to the limit
                         {".wforce;-5:", "1"},
                         {".wforce;12x:", "1"}, // not a number: unchanged
                         {".wforce;:", "1"},
                         {".woverride;on:", "on"},
                         {".woverride;ON:", "on"}, // only "on" and "off"
                         {".vstate:", "ready"},
                         {".wstate;pause:", "pause"},
                         {".wstate;Pause:", "pause"},
                         {".vorvix:", "1234,56,78,FILL,250"},
                         {".worvix;1235;56;78;fill;250:", "1235,56,78,fill,250"},
                         {".worvix;1;2:", "1235,56,78,fill,250"}, // wrong field count
                         {".wmodel;1472 (safety):", "1472 (safety)"},
                         {".wmodel;a,b:", "1472 (safety)"},
                     });
}

// Both halves of a pair are clamped, 60,-70 to 50,-50, and a pair with a missing or unreadable
// half changes nothing. The name error_mes is written without a value to clear the saved message,
// while error_message itself and height refuse writes.
TEST(SimCutter, ClampsPairsAndClearsTheSavedError) {
    TSimCutter cutter;
    Converse(cutter, {
                         {".vsensorsize:", "12,-8"},
                         {".wsensorsize;60;-70:", "50,-50"},
                         {".wsensorsize;5:", "50,-50"}, // one value: unchanged
                         {".wsensorsize;a;1:", "50,-50"},
                         {".wscanvelocity;0:", "1"},
                         {".wscansensorxoffset;5080:", "4064"},
                         {".verror_message:", "E07 knife stalled"},
                         {".werror_mes:", ""},
                         {".verror_message:", ""},
                         {".werror_message;x:", "error: read only"},
                         {".wheight;1:", "error: read only"},
                     });
}

// Near-miss names and an unknown command letter are unknown names; a missing closing colon, an
// empty name or a value on a read are syntax errors. Both loadsetup numbers become 1 when cut to
// 32 bits, since -4294967295 is 1 modulo 2^32 just as 4294967297 is, so only a check on the whole
// value refuses them.
TEST(SimCutter, RefusesWhatItDoesNotKnow) {
    TSimCutter cutter;
    Converse(cutter, {
                         {".vforcee:", "error: unknown name"},
                         {".wforcee;1:", "error: unknown name"},
                         {".cnothing:", "error: unknown name"},
                         {".xforce:", "error: unknown name"},
                         {".vforce", "error: syntax"}, // no closing ":"
                         {".v:", "error: syntax"},
                         {".vforce;1:", "error: syntax"},
                         {".wposition;1,1:", "error: read only"},
                         {".cloadsetup;9:", "error: bad argument"},
                         // range-checked whole, not cut to 32 bits (it would be 1)
                         {".cloadsetup;4294967297:", "error: bad argument"},
                         {".cloadsetup;-4294967295:", "error: bad argument"},
                         {".cd;0:", "error: bad argument"},
                         {".cd;0;x:", "error: bad argument"},
                         {".a", "cutter-sim 1.0"},
                     });
    // Text without the escape and dot, such as plotter or engineering commands, gets no reply at
    // all.
    EXPECT_FALSE(cutter.Answer("PU0,0;").has_value()) << "plotter text gets no reply";
    EXPECT_FALSE(cutter.Answer("SV1;").has_value()) << "engineering commands neither";
    // A bare CR and a typed line get the prompt.
    EXPECT_EQ(cutter.Answer(""), std::optional<std::string>("cutter-sim>"));
    EXPECT_EQ(cutter.Answer("hello"), std::optional<std::string>("cutter-sim>"));
    // An escape followed by something other than a dot is not a dot-command and gets the prompt
    // like plain text.
    EXPECT_EQ(cutter.Answer("\x1b[5;10H"), std::optional<std::string>("cutter-sim>"));
}

// setting reports the setup last stored or loaded, and a store into a missing setup leaves it at
// 4; setup 1 still holds the default force of 500. NVROM cells sit two addresses apart, so cw
// changes only the first cell of the x constant, and the next one still holds the 4 of 270300's
// bytes 00 04 1F DC. diag_run gives no reply, and 43 brings the defaults back.
TEST(SimCutter, StoresAndLoadsSetupsAndMemory) {
    TSimCutter cutter;
    Converse(cutter, {
                         {".wforce;700:", "700"},
                         {".wsetting;4:", "4"}, // stores the current settings as setup 4
                         {".wforce;100:", "100"},
                         {".vsetting:", "4"},
                         {".cloadsetup;1:", "1"},
                         {".vforce:", "500"},
                         {".cloadsetup;4:", "4"},
                         {".vforce:", "700"},
                         {".vsetting:", "4"},
                         {".wsetting;7:", "4"}, // no such setup
                         {".cw;0;1610612764;255:", "255"},
                         {".cd;0;1610612764:", "255"},
                         {".cd;0;1610612766:", "4"}, // the x constant's second cell
                         {".cdiag_run;2:", nullptr},
                         {".cdiag_run;43:", nullptr}, // restores the defaults
                         {".vforce:", "500"},
                     });
    // diagnostics records each diag_run number in the order sent, 43 included.
    EXPECT_EQ(cutter.diagnostics, (std::vector<long long>{2, 43}));
}

// force belongs to a setup slot, but stencilforce and scanlength do not, so loading setup 2 brings
// back 700 while the other two keep their last writes of 200 and 600. ReadSetup gives nullopt for
// a setting outside the slots or for a setup that does not exist, and ForceSetup refuses jog but
// sets mode, which loading setup 3 then shows.
TEST(SimCutter, SetupsHoldOnlyTheSlotSettings) {
    TSimCutter cutter;
    Converse(cutter, {
                         {".wforce;700:", "700"},
                         {".wstencilforce;400:", "400"}, // common, in no setup
                         {".wscanlength;500:", "500"},   // line sensor, in no setup
                         {".wsetting;2:", "2"},
                         {".wforce;100:", "100"},
                         {".wstencilforce;200:", "200"},
                         {".wscanlength;600:", "600"},
                         {".cloadsetup;2:", "2"},
                         {".vforce:", "700"},
                         {".vstencilforce:", "200"},
                         {".vscanlength:", "600"},
                     });
    EXPECT_EQ(cutter.settings.ReadSetup(2, "force"), "700");
    EXPECT_EQ(cutter.settings.ReadSetup(1, "force"), "500");
    EXPECT_EQ(cutter.settings.ReadSetup(2, "stencilforce"), std::nullopt);
    EXPECT_EQ(cutter.settings.ReadSetup(7, "force"), std::nullopt);
    EXPECT_TRUE(cutter.settings.ForceSetup(3, "mode", "draw"));
    EXPECT_FALSE(cutter.settings.ForceSetup(3, "jog", "1"));
    Converse(cutter, {{".cloadsetup;3:", "3"}, {".vmode:", "draw"}});
}

// Cell i, at base plus 2*i, holds i modulo 256 until written, so cell 2999 holds 183. Each
// calibration constant takes four cells, most significant byte first.
TEST(SimCutter, NvromPatternConstantsCalibrationAndCrc) {
    TSimSettings settings;
    EXPECT_EQ(settings.ReadCell(SimNvromBase), 0);
    EXPECT_EQ(settings.ReadCell(SimNvromBase + 2 * 255), 255);
    EXPECT_EQ(settings.ReadCell(SimNvromBase + 2 * 256), 0);
    EXPECT_EQ(settings.ReadCell(SimNvromBase + 2 * 2999), 2999 % 256);
    EXPECT_EQ(ReadSimLong(settings, SimXCalibrationAddress), 270300);
    EXPECT_EQ(ReadSimLong(settings, SimYCalibrationAddress), 176000);
    // 270300 is 00 04 1F DC, most significant first.
    const int x[4] = {0x00, 0x04, 0x1F, 0xDC};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(settings.ReadCell(SimXCalibrationAddress + 2 * i), x[i]);

    // The CRC is SimCrc16 over one byte per cell in address order; writing 77 to cell 1000, which
    // held 232, must change it.
    std::string bytes;
    for (int i = 0; i < SimNvromCells; ++i)
        bytes += char(settings.ReadCell(SimNvromBase + 2 * i));
    EXPECT_EQ(SimNvromCrc(settings), SimCrc16(bytes));
    const unsigned before = SimNvromCrc(settings);
    settings.WriteCell(SimNvromBase + 2 * 1000, 77);
    EXPECT_NE(SimNvromCrc(settings), before);

    // Each constant times d / m, rounded: a restore's arguments give back
    // the file's value.
    ASSERT_TRUE(SimCalibrate(settings, {250000, 270300, -220, 176000}));
    EXPECT_EQ(ReadSimLong(settings, SimXCalibrationAddress), 250000);
    EXPECT_EQ(ReadSimLong(settings, SimYCalibrationAddress), -220);
    // After the restore the x constant is 250000, and 250000 * 2 / 3 = 166666.67 rounds to 166667.
    ASSERT_TRUE(SimCalibrate(settings, {2, 3, 1, 1}));
    EXPECT_EQ(ReadSimLong(settings, SimXCalibrationAddress), 166667);
    // A zero divisor or a short argument list is refused without touching the stored constant.
    EXPECT_FALSE(SimCalibrate(settings, {1, 0, 1, 1}));
    EXPECT_FALSE(SimCalibrate(settings, {1, 1, 1}));
    EXPECT_EQ(ReadSimLong(settings, SimXCalibrationAddress), 166667);
}

// ccalibrate stores x as 250000, so the cell at the x constant's first address reads 0 and the one
// three cells on reads 0x90, that is 144. Flashing only counts once init_checksum has run before
// SendFlash. The fault cell control takes hex or decimal addresses: 0x60000004 and 1610612746 are
// the first and fourth cells of y, -220, and a third word writes the cell.
TEST(SimCutter, NvromCommandsAndControls) {
    TSimCutter cutter;
    TSimFaults faults;
    EXPECT_EQ(faults.Apply("nvrom flashed", cutter), "no");
    Converse(cutter, {
                         {".ccalibrate;250000;270300;-220;176000:", nullptr},
                         {".cd;0;1610612764:", "0"}, // 250000 is 00 03 D0 90
                         {".cd;0;1610612770:", "144"},
                         {".ccalibrate;1;0;1;1:", "error: bad argument"},
                         {".e:", "0"},
                         {".e", "0"},
                         {".r:", nullptr},
                         {".r", nullptr},
                         {".ceeromSendFlash:", nullptr}, // before the checksum: not flashed
                     });
    EXPECT_EQ(faults.Apply("nvrom flashed", cutter), "no");
    Converse(cutter, {{".ceerominit_checksum:", nullptr}, {".ceeromSendFlash:", nullptr}});
    EXPECT_EQ(faults.Apply("nvrom flashed", cutter), "yes");
    EXPECT_EQ(faults.Apply("cell 0x60000004", cutter), "255"); // -220 is FF FF FF 24
    EXPECT_EQ(faults.Apply("cell 1610612746", cutter), "36");
    EXPECT_EQ(faults.Apply("cell 0x60000000 9", cutter), "ok");
    EXPECT_EQ(cutter.settings.ReadCell(SimNvromBase), 9);
    // nvrom crc reports the same CRC as decimal text.
    EXPECT_EQ(faults.Apply("nvrom crc", cutter), SimIntegerText(SimNvromCrc(cutter.settings)));
    EXPECT_EQ(faults.Apply("cell 0xZZ", cutter), "error: bad argument");
    // The setup controls read and write a setup's slot setting directly; a non-slot name, a
    // missing setup or a bare nvrom is refused.
    EXPECT_EQ(faults.Apply("setup 3 force", cutter), "500");
    EXPECT_EQ(faults.Apply("setup 3 force 650", cutter), "ok");
    EXPECT_EQ(cutter.settings.ReadSetup(3, "force"), "650");
    EXPECT_EQ(faults.Apply("setup 3 stencilforce", cutter), "error: unknown name");
    EXPECT_EQ(faults.Apply("setup 7 force", cutter), "error: bad argument");
    EXPECT_EQ(faults.Apply("nvrom", cutter), "error: bad argument");
}

// constants prints x, then y. Calibrating with 1900/1905 and 1900/1898 gives 270300 * 1900 / 1905
// = 269590.55, rounded to 269591, and 176000 * 1900 / 1898 = 176185.46, rounded to 176185.
TEST(SimCutter, ConstantsControlFollowsTheCalibration) {
    TSimCutter cutter;
    TSimFaults faults;
    EXPECT_EQ(faults.Apply("constants", cutter), "270300 176000");
    Converse(cutter, {{".ccalibrate;1900;1905;1900;1898:", nullptr}});
    EXPECT_EQ(faults.Apply("constants", cutter), "269591 176185");
    EXPECT_EQ(faults.Apply("constants x", cutter), "error: bad argument");
}

// The name is what follows the command letter up to the first ; or :, except that .a names itself;
// text that is not a dot-command has no name.
TEST(SimCutter, NamesRequestsForTheFaultSwitches) {
    EXPECT_EQ(SimRequestName(Esc(".vforce:")), "force");
    EXPECT_EQ(SimRequestName(Esc(".wforce;12:")), "force");
    EXPECT_EQ(SimRequestName(Esc(".a")), "a");
    EXPECT_EQ(SimRequestName(Esc(".cdiag_run;2:")), "diag_run");
    EXPECT_EQ(SimRequestName("PU;"), "");
}

// A force table write is a point count and that many pairs, with or without a final ;, and it
// replies with the count; a read gives the count and the pairs, comma-separated. Setup 2 keeps the
// 3 points stored before the later writes, and setup 1 keeps the default 2. A refused write leaves
// the loaded table as it was.
TEST(SimCutter, KeepsForceTablesOfUpToTwentyPointsInItsSetups) {
    TSimCutter cutter;
    std::string twenty = ".wdynamicforce;20;", read = "20";
    // Twenty pairs, from 5,998 up to 100,979.
    for (int i = 1; i <= 20; ++i) {
        twenty += std::to_string(i * 5) + ";" + std::to_string(999 - i) + ";";
        read += "," + std::to_string(i * 5) + "," + std::to_string(999 - i);
    }
    Converse(cutter, {
                         {".vdynamicforce:", "2,1,500,30,450"},
                         {".wdynamicforce;3;1;500;30;450;50;200;:", "3"},
                         {".vdynamicforce:", "3,1,500,30,450,50,200"},
                         {".wsetting;2:", "2"},
                         {".wdynamicforce;1;10;100:", "1"}, // no final ";" is taken too
                         {".wdynamicforce;0;:", "0"},
                         {".vdynamicforce:", "0"},
                         {".cloadsetup;1:", "1"},
                         {".vdynamicforce:", "2,1,500,30,450"},
                         {".cloadsetup;2:", "2"},
                         {".vdynamicforce:", "3,1,500,30,450,50,200"},
                         // a count that does not match, above 20, or no number
                         {".wdynamicforce;3;1;500;:", "error: bad argument"},
                         {".wdynamicforce;1;1;500;30;450;:", "error: bad argument"},
                         {".wdynamicforce;21;:", "error: bad argument"},
                         {".wdynamicforce;1;x;500;:", "error: bad argument"},
                         {".wdynamicforce;:", "error: bad argument"},
                         {".vdynamicforce:", "3,1,500,30,450,50,200"},
                     });
    EXPECT_EQ(cutter.Answer(Esc(twenty + ":")), std::optional<std::string>("20"));
    EXPECT_EQ(cutter.Answer(Esc(".vdynamicforce:")), std::optional<std::string>(read));
    // The twenty-point read is 142 characters long.
    EXPECT_LE(read.size(), 163u);
}

// joyslew writes clamp 0 to 1 and 200 to 101, and a jog distance of 500 becomes 254. wjogx and
// wjogy move the head by the jog distance in the sign's direction and reply with the signed
// distance, so two x jogs and one -y jog end at 200,-100.
TEST(SimCutter, JogsByTheDistanceAndSlewsUntilStopped) {
    TScopedFakeClock time;
    TSimCutter cutter;
    Converse(cutter, {
                         {".vjoyslew:", "24"},
                         {".wjoyslew;0:", "1"},
                         {".wjoyslew;200:", "101"},
                         {".vjog:", "10"},
                         {".wjog;500:", "254"},
                         {".wjog;100:", "100"},
                         {".wjogx;1:", "100"},
                         {".wjogy;-1:", "-100"},
                         {".wjogx;1:", "100"},
                     });
    // A jog is a motion of the head like any other.
    EXPECT_TRUE(cutter.head.Moving(time.clock.Steady()));
    time.clock.Advance(std::chrono::milliseconds(1));
    Converse(cutter, {
                         {".vposition:", "200,-100"},
                         {".wjoyx;24:", "24"},
                         {".wjoyy;-5:", "-5"},
                     });
    // Slewing names the axes still moving under the joystick.
    EXPECT_EQ(cutter.jog.Slewing(), "x y");
    time.clock.Advance(std::chrono::milliseconds(500));
    // 24 steps of 10 units a second for half a second; 5 steps the other way.
    Converse(cutter, {{".vposition:", "320,-125"}, {".wjoyx;0:", "0"}});
    EXPECT_EQ(cutter.jog.Slewing(), "y");
    // Another second at 5 steps of 10 units moves y from -125 to -175 before wjoyy;0 stops it.
    time.clock.Advance(std::chrono::milliseconds(1000));
    Converse(cutter, {
                         {".wjoyy;0:", "0"},
                         {".vposition:", "320,-175"},
                         // replies stay within the panel's 10 characters
                         {".wjoyx;:", "error"},
                         {".wjoyx;-:", "error"},
                         {".wjogx;abc:", "error"},
                         {".wjoyx;99999999999:", "error"},
                     });
    EXPECT_EQ(cutter.jog.Slewing(), "");
    // Plotter moves start where a jog left the head.
    cutter.Respond("pupr10,10;");
    time.clock.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(cutter.Answer("\x1b.vposition:"), std::optional<std::string>("330,-165"));
}
