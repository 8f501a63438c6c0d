/*
 * Runs the scenes of a blindfolded melon-splitting game, one frame per call of RunScenes, over a
 * shared GameState that every scene reads and changes. RunScenes tests g.scene in a fixed order,
 * so a scene switched early in a frame also runs later in that same frame. Play and challenge move
 * the player one latched step per key press, keep a clock that leaves out the time spent on
 * failure screens, and show a hint during part of each 180-frame cycle. Results count the bonuses
 * into the total one point per frame, and the tutorial pages set their flags through ApplyPageRow.
 * Text is UTF-8 in the source and reaches the host as CP932 through J.
 */
#include "game.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/cp932.h"

namespace pokona {

namespace {

// Texts are UTF-8 here and CP932 once, where they reach the host.
const char* J(const char* utf8) { return platform::Cp932Literal(utf8); }

// snprintf cuts the converted text to 255 bytes plus the terminator, and the text goes in through
// "%s", so it is never read as a format.
void Copy(char (&field)[256], const char* utf8) { std::snprintf(field, sizeof field, "%s", J(utf8)); }

// Splits a packed 0xRRGGBB value into its three channels; kBoxGreen 0x349807 becomes 52, 152, 7.
unsigned Color(Host& host, unsigned rgb) {
    return host.ScreenColor((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255);
}

// Colours are packed as 0xRRGGBB and become screen colours through Color each time they are drawn.
constexpr unsigned kWhite = 0xFFFFFF;
constexpr unsigned kScoreYellow = 0xFFEB00;
constexpr unsigned kRed = 0xFF0000;
constexpr unsigned kCream = 0xFFFFE1;
constexpr unsigned kBlue = 0x0000FF;
constexpr unsigned kFrameYellow = 0xFFFF00;
constexpr unsigned kBoxGreen = 0x349807;
constexpr unsigned kBoxPale = 0xE3FFB3;

// Asks the host for the pad on every call, unlike g.pad, which holds the frame's one read; the
// latched keys test g.pad and then confirm with this.
bool Pressed(Host& host, int bit) { return (host.ReadPad() & bit) != 0; }

// ---------------------------------------------------------------------------
// Hints of the play.

struct PlayHint {
    const char* text;
    int x;
};
// hintPick values 0 to 10 index this table; larger picks give direction hints worked out from the
// player's place instead.
constexpr PlayHint kPlayHints[11] = {
    {"右へ進め！", 505},     {"左へ進め！", 505},     {"前へ進め！", 505},   {"後ろへ進め！", 485},
    {"そっちかな？", 485},   {"あっち！", 545},       {"ネムイ・・・", 485}, {"その辺かしら", 485},
    {"直進セヨ！", 505},     {"３回回ってワン！", 450}, {"ぼくもう疲れたよ…", 420},
};

struct ChallengeHint {
    const char* text;
    // Added to the hint's x when it is drawn and when its extent is measured.
    int offset;
};
// Indexed by challengeHintPick 0 to 13 through FixedChallengeHint.
constexpr ChallengeHint kChallengeHints[14] = {
    {"右へ進め！", 0},        {"左へ進め！", 0},          {"前へ進め！", 0},           {"後ろへ進め！", -20},
    {"そっちかな？", -20},    {"あっち！", 40},           {"ネムイ・・・", -20},       {"その辺かしら", -20},
    {"直進セヨ！", 0},        {"３回回ってワン！", -55},  {"ぼくもう疲れたよ…", -85}, {"右の逆！！", 0},
    {"あさっての方向！", -55}, {"３歩進んで２歩さがる", -115},
};

// Riddle rows 0-4 and the two rows from 11 on: right, left, forward, back,
// aligned.
struct RiddleRow {
    ChallengeHint cells[5];
};
// Indexed directly by riddleIndex 0 to 4; rows 5 to 10 also borrow their columns from these rows
// in RiddleText.
constexpr RiddleRow kRiddleRows[5] = {
    {{{"右へ進め！", 0}, {"左へ進め！", 0}, {"前へ進め！", 0}, {"後ろへ進め！", -20}, {"あっち！", 40}}},
    {{{"日が昇る方角！", 0}, {"日が沈む方角！", 0}, {"北へ進め！", 0}, {"南へ進め！", 0}, {"そっち！", 0}}},
    {{{"おやつの時間の短針の向き！", 0},
      {"月９の時間の短針の向き！", 0},
      {"日付が変わる時間の短針の向き！！", 0},
      {"酉の刻の短針の向き！", 0},
      {"こっち！", 0}}},
    {{{"右利きと左利きどっちが多い？", 0},
      {"横書きの文章が始まる方！", 0},
      {"長江から黄河の方！", 0},
      {"福岡県からみて熊本県の方！", 0},
      {"どっち？", 0}}},
    {{{"島根県からみて鳥取県の方向！", 0},
      {"栃木県からみて群馬県の方！", 0},
      {"徳島県からみて香川県の方！", 0},
      {"ウクライナからみてトルコの方！", 0},
      {"！？", 0}}},
};
// Stands in for the right and left columns of riddle rows 5 and 10.
constexpr ChallengeHint kFlatfish[2] = {{"目を上に向けて置いたカレイの顔がある方向！", 0},
                                        {"目を上に向けて置いたヒラメの顔がある方向！", 0}};
// Used for odd riddle rows from 11 on; kEvenRow serves even rows from 11 on and the vertical and
// aligned columns of row 10.
constexpr RiddleRow kOddRow = {{{"キーボードのQからみてTの方！", 0},
                                {"イランからみてイラクの方！", 0},
                                {"リトアニアからみてラトビアの方！", 0},
                                {"キーボードのTからみてGの方！", 0},
                                {"ざわ・・・", 0}}};
constexpr RiddleRow kEvenRow = {{{"横型の信号機で赤がある方！", 0},
                                 {"キーボードのLからみてGの方！", 0},
                                 {"キーボードのZから見てQの方！", 0},
                                 {"キーボードのDからみてCの方！", 0},
                                 {"まずい・・・", 0}}};

// ---------------------------------------------------------------------------
// Drawing helpers.

void Sticks(GameState& g, Host& host, const int (*places)[2], int count) {
    // Draws the first count places; every caller clamps count to the size of its places array.
    for (int i = 0; i < count; ++i) host.DrawAt(places[i][0], places[i][1], g.graphs.stick, 1);
}

void DialogueBox(Host& host) {
    // The pale box sits 5 pixels inside the green one and leaves a green border; DialogueLines
    // writes inside it from x 38.
    host.DrawRect(25, 360, 616, 466, Color(host, kBoxGreen), 1);
    host.DrawRect(30, 365, 611, 461, Color(host, kBoxPale), 1);
}

void DialogueLines(GameState& g, Host& host) {
    // The three dialogue lines, 30 pixels apart, in the black cached by InitGame.
    host.PrintText(38, 370, g.black, g.line1);
    host.PrintText(38, 400, g.black, g.line2);
    host.PrintText(38, 430, g.black, g.line3);
}

// The move, step and clock part of a play frame (play and challenge).
void MoveAndClock(GameState& g, Host& host, unsigned char& latch) {
    // frameCount drives the hint cycle in PlayUpdate and ChallengeUpdate.
    g.frameCount += 1;
    const int pad = g.pad;
    // A move happens only on the first frame a direction is down after a frame with none. Holding
    // Up for 30 frames moves playerY by -10 once and adds one step. Diagonals move on both axes
    // but count as one step.
    if (!(pad & (kPadUp | kPadDown | kPadLeft | kPadRight))) {
        latch = 1;
    } else if (latch == 1) {
        if (pad & kPadUp) g.playerY -= 10;
        if (pad & kPadDown) g.playerY += 10;
        if (pad & kPadRight) g.playerX += 10;
        if (pad & kPadLeft) g.playerX -= 10;
        g.steps += 1;
        latch = 0;
    }
    const int now = host.ClockMs();
    // The clock starts on the first play frame after ResetRound cleared clockRunning.
    if (!g.clockRunning) {
        g.clockRunning = true;
        g.clockStart = now;
    }
    // A pause measured on the failure screen pushes the start forward once and is then spent. A
    // start of 1000 with 4000 paused becomes 5000, so at now 12000 seconds is 7. The 31-bit mask
    // matches ElapsedMs.
    if (g.pausedMs != 0) {
        g.clockStart = static_cast<int>((static_cast<unsigned>(g.clockStart) + static_cast<unsigned>(g.pausedMs)) &
                                        0x7FFFFFFFu);
        g.pausedMs = 0;
    }
    // Whole seconds, truncated.
    g.seconds = ElapsedMs(g.clockStart, now) / 1000;
    // Clears the failure clock, so the next failure measures a fresh pause.
    g.failClockRunning = false;
    g.failClockStart = 0;
}

// The time on the failure screen and the tutorial's page 39 does not count.
void StartFailureClock(GameState& g, Host& host) {
    // Runs on every failure frame; the pause start is taken on the first one.
    const int now = host.ClockMs();
    if (!g.failClockRunning) {
        g.failClockRunning = true;
        g.failClockStart = now;
    }
    // Overwrites pausedMs with the running total each frame rather than adding to it, so
    // MoveAndClock applies one whole pause when play resumes.
    g.pausedMs = ElapsedMs(g.failClockStart, now);
}

// Thresholds run from the top down; a total of 430 gets the 425 tier, and anything under 275 gets
// the last title.
const char* RankTitleFor(int total) {
    if (total >= 500) return "スイカの実";
    if (total >= 425) return "スイカの花";
    if (total >= 350) return "スイカのつる";
    if (total >= 275) return "ふたば";
    return "スイカの種";
}

// ---------------------------------------------------------------------------
// Tutorial pages.

void Lines(GameState& g, const char* l1, const char* l2) {
    // The two-line form leaves line3 as an earlier page set it.
    Copy(g.line1, l1);
    Copy(g.line2, l2);
}
void Lines(GameState& g, const char* l1, const char* l2, const char* l3) {
    Lines(g, l1, l2);
    Copy(g.line3, l3);
}

// All three point pictures restart at x 650, from where PointSlide moves them left.
void PointsAt650(GameState& g) { g.pointX1 = g.pointX2 = g.pointX3 = 650; }

// What a page sets while it is shown. Pages outside 1-57 do nothing.
void ApplyPageRow(GameState& g) {
    // Runs on every tutorial frame after the input, so the lines are rewritten each frame, while
    // the flags a page sets stay until another page changes them.
    switch (g.tutorialPage) {
    case 1: Lines(g, "ここはとある海水浴場。向こう側が何か騒がしい。", "おや、ポコナか、なつかしいなぁ。", ""); break;
    case 2: Lines(g, "あれ案外難しいんだよね。人生で１回ぐらい割って", "みたいな。"); break;
    case 3: Lines(g, "？？？「割らなイカ？」", ""); break;
    case 4: Lines(g, "えっ！！？", ""); break;
    case 5: Lines(g, "？？？「ポコナ大会へようこそ！　私はこの大会", "の運営長、イカと申します」"); break;
    case 6: Lines(g, "なかなか素敵な見た目ですね。", ""); break;
    case 7: Lines(g, "イカ「この姿、なかなかイカしてるだろ？（ﾄﾞﾔ」", ""); break;
    case 8: Lines(g, "帰ります・・・", ""); break;
    case 9: Lines(g, "イカ「ごめんごめん！　君はポコナのコツというも", "のを知ってるかい？」"); break;
    case 10: Lines(g, "んー・・・。コツですか・・・", ""); break;
    case 11: Lines(g, "イカ「善はイゲそと人は言う！　コツがわかれば、スイ", "カなんて君の敵じゃない！」"); break;
    case 12: Lines(g, "それ、善は急げ・・・。", "まあ聞くだけ聞いてみようかな。"); break;
    case 13:
    case 14: Lines(g, "イカ「まず、ポコナ心得その１！", ""); break;
    case 15:
    case 16: Lines(g, "イカ「まず、ポコナ心得その１！　その２！", ""); break;
    case 17: Lines(g, "イカ「この２つさえ守れば大丈夫！　これで君もス", "ーパーヒーロー☆」"); break;
    case 18: Lines(g, "そう言われても目隠しするんでスイカがどこにあるか", "わからないから近くまで行けないんですけど・・・"); break;
    case 19: Lines(g, "イカ「フッフッフ。ちゃんと君がスイカを割れる様に少", "し仕掛けをしてあるから大丈夫。」"); break;
    case 20: Lines(g, "い、イカサマですか！？", ""); break;
    case 21: Lines(g, "イカ「自分、イカだけど。」", ""); break;
    case 22:
        Lines(g, "イカ「じゃなくて！ほんの少し手助けする程度だから", "心配無用。じゃあ説明するね。」", "");
        // Page 22 hides the counters and the two circles, and page 23 shows them again.
        g.hudShown = 0;
        g.objectsShown = 0;
        break;
    case 23:
        Lines(g, "今映っている赤い丸が君で、緑の丸がスイカ。", "でも君がさっき言ったように目隠しをするから、ゲー",
              "ム中はこの丸達が見えなくなる。");
        g.hudShown = 1;
        g.objectsShown = 1;
        break;
    case 24:
        Lines(g, "実際に消してみるとこんな感じ。この状況で、君は", "スイカを割るんだ。 でも今は消えていると説明しに",
              "くいから見えるようにしておくよ。");
        g.objectsShown = 0;
        break;
    case 25:
        Lines(g, "右上にはヒントが表示される。 ほら、実際のポコナ", "を思い出してごらん。 外野がうるさいでしょ？",
              "それと同じで、今君はスイカよりも左側にいるから");
        g.objectsShown = 1;
        break;
    case 26:
        Lines(g, "『右に進め！』っていうヒントが出てる。", "でもこれは３秒に１回、１秒間だけ出るようになって",
              "いるから見逃さないようにね！　あとここにはウソや");
        break;
    case 27:
        Lines(g, "紛らわしいヒントも出るからしっかり見極めてね。", "さて、問題は左側に出ているものたちのことなんだ",
              "けれども・・・");
        break;
    case 28: Lines(g, "せっかくスイカを割るんだったらカッコよくキめたい", "よね？」", "いえっさー！"); break;
    case 29:
        Lines(g, "「それで僕なりにポコナをカッコよく見せるポイ", "ントを考えてみたんだけど、やっぱり重要なのは...", "");
        PointsAt650(g);
        break;
    // Page 30 sets nothing here; TutorialScene runs PointSlide for it.
    case 30: break;  // the point-picture slide
    case 31:
        Lines(g, "の３拍子だと思うんだ。スッと確実にスイカに近づき", "１発でビシっとね♪　それを意識するために左側に",
              "色々と書かれているってわけ。」");
        PointsAt650(g);
        // Puts back the three flags that PointSlide clears on every frame of page 30.
        g.hudShown = g.objectsShown = g.dialogueShown = 1;
        break;
    case 32:
        Lines(g, "あの、左上に３つ棒がありますけど、３回チャレンジ", "できるんですか？　普通なら１回チャレンジして終わ",
              "りだと思うんですけど。");
        break;
    case 33:
        Lines(g, "イカ「まあ本来ならばそうなんだけど、それもボクの", "仕掛けで他のみんなにはバレないようにしてあげる。",
              "でもボクの目は誤魔化せないからね＜●＞＜●＞」");
        break;
    case 34:
        Lines(g, "おおこわいこわい", "イカ「肝心な事を言い忘れていた。キーボードの上下",
              "左右の矢印キーを押して移動する。上キーが前へ、");
        break;
    case 35: Lines(g, "下キーが後ろへ移動すると捉えてほしい。そして", "スイカを割るときには、エンターキーを押してね。", ""); break;
    case 36:
        Lines(g, "今の君の位置からスイカまではずいぶん距離がある", "からこれではスイカは割れない。このままエンターキー",
              "を押すと、失敗となってチャンスが減ってしまうんだ。");
        // practice sends PlayUpdate's Enter back to tutorial page 41 or 39 instead of results or
        // failure, and makes PlayDraw show the melon, the player and the yellow frame.
        g.practice = 0;
        break;
    case 37:
        Lines(g, "練習としてスイカの近くまで行って割ってみよう。ス", "イカを割れる範囲の目安はこの黄色い線で囲まれ",
              "ている中だよ。今は棒が減らないから心配なく！」");
        g.practice = 1;
        break;
    case 38:
    case 40:
        Lines(g, "", "", "");
        // Pages 38 and 40 are reached with N from 37 and 39 and start the practice play.
        g.scene = kPlay;
        break;
    case 39:
        Lines(g, "イカ「 ちょっとストップ！", "ほんの少しでも線からはみ出ていたらスイカを",
              "割ることはできないから注意！　さあ、もう１回！」");
        g.practice = 1;
        break;
    case 41:
        Lines(g, "イカ「ウルトラ上手に割れましたー♪　と、いうわけ", "で大体わかったかな？ 正直黄色い線の範囲ってい",
              "う概念は重要じゃないんだ。だって本番では黄色い");
        break;
    case 42:
        Lines(g, "線もスイカも君には見えないんだからね。 それより、", "ボタンを押しっぱなしにしていては動かないってこと",
              "がポイント。これだけは絶対に忘れないでね！");
        // gridShown switches the blue bands that TutorialDraw draws.
        g.gridShown = 0;
        break;
    case 43:
        Lines(g, "ここまで話を聞いてくれた君にアドバイス！", "実はこの青いライン、つまりスイカが割れる位置の",
              "縦か横のライン上にくると皆静かになったり、変な");
        g.gridShown = 1;
        break;
    case 44:
        Lines(g, "ことを言ったりする。そういう時は自分が今良い位", "置まで来ていると思ってくれてかまわない。 そのあと",
              "どうすればいいかは、わかるよね・・・？");
        g.gridShown = 1;
        break;
    case 45:
        Lines(g, "それじゃあ、君の健闘を祈っているよ！」", "", "");
        g.gridShown = 0;
        break;
    case 46:
    case 47:
        Lines(g, "", "", "");
        // Page 45's N leads here and back to the title.
        g.scene = kTitle;
        break;
    case 48: Lines(g, "スイカの実の称号を持ったそこの君！", "こんな簡単なポコナじゃ満足できないよね。"); break;
    case 49: Lines(g, "今度は５回失敗するまで好きなだけ割ってほしい。", "１回割ったらスイカはまた別の位置に置かれて、"); break;
    case 50: Lines(g, "君は元のスタート地点まで自動的に戻る。", "ところで今度は簡単には割らせないよ！"); break;
    case 51: Lines(g, "どう難しくなっているかは自分の眼で確かめてね。", "でもちょっとだけ手助けをしてあげる。"); break;
    case 52: Lines(g, "まずはこの２枚の絵！これがどう生きてくるかは", "自分で考えてね。そしてもうひとつ。"); break;
    case 53: Lines(g, "表示されるヒントの中で「○○からみて○○の方！」", "っていうのがあるんだけど、たとえば・・・"); break;
    case 54: Lines(g, "「静岡県からみて愛知県の方！」だとする。", "愛知県って静岡県よりも西側（右）にあるよね？"); break;
    case 55: Lines(g, "だから、このヒントの場合は「右へ進め！」と同じ", "ことを言っていると思ってね。"); break;
    case 56: Lines(g, "まあ百聞は一見にしかずというし、やってみればすぐ", "にわかるよ！　張り切っていってらっしゃい！"); break;
    // Page 57 is the challenge intro's last page, reached with N from 56.
    case 57: g.scene = kChallenge; break;
    default: break;
    }
}

void TutorialDraw(GameState& g, Host& host) {
    const int page = g.tutorialPage;
    // Before the unlock the player goes back to the start on each frame except in practice, and
    // the melon is fixed at (360, 84), so InStrikeRange accepts x 344 to 376 and y 116 to 148.
    if (!g.challengeUnlocked) {
        if (g.practice != 1) {
            g.playerX = 300;
            g.playerY = 290;
        }
        g.melonX = 360;
        g.melonY = 84;
    }
    if (page >= 1 && page <= 22) {
        // Pages 1 and 2 show the beach, pages 7 and 21 the proud host picture, and the other pages
        // up to 22 the plain host picture.
        const int back = (page <= 2) ? g.graphs.beach : (page == 7 || page == 21) ? g.graphs.hostProud : g.graphs.host;
        host.DrawAt(0, 0, back, 0);
    }
    // Page 30 skips the box so the point pictures slide over the whole screen.
    if (page != 30) DialogueBox(host);
    if (page >= 1 && page <= 22) {
        host.FontSize(20);
        if (page == 1) host.Text(340, 438, J("Ｑ：タイトルへ戻る　Ｎ：１つ進む"), g.black, 0);
        else host.Text(240, 438, J("Ｑ：タイトルへ戻る　Ｂ：１つ戻る　Ｎ：１つ進む"), g.black, 0);
        host.FontSize(28);
    }
    if (g.gridShown) {
        const unsigned blue = Color(host, kBlue);
        // A horizontal band at y 116 to 180 and a vertical band at x 344 to 408, the vertical one
        // split around the dialogue box's y 360 to 466, with the yellow outline where they cross.
        host.DrawRect(0, 116, 640, 180, blue, 1);
        host.DrawRect(344, 0, 408, 360, blue, 1);
        host.DrawRect(344, 466, 408, 480, blue, 1);
        host.DrawRect(344, 116, 408, 180, Color(host, kFrameYellow), 0);
    }
    if (g.hudShown) {
        // Reuses the play counters; the fixed hint below stays only up to page 37.
        PlayDraw(g, host);
        if (page <= 37) host.PrintText(505, 10, Color(host, kWhite), J("右へ進め！"));
    }
    if (g.objectsShown) {
        host.DrawAt(g.melonX, g.melonY, g.graphs.melon, 1);
        host.DrawAt(g.playerX, g.playerY, g.graphs.player, 1);
    }
    // The prompt is drawn only on pages 23 to 46, and only while dialogueShown is set.
    if (g.dialogueShown && page >= 23 && page < 47) {
        const char* prompt = "Ｑ：タイトルへ戻る　Ｂ：１つ戻る　Ｎ：１つ進む";
        if (page == 37) prompt = "Ｑ：タイトルへ戻る　Ｂ：１つ戻る　Ｎ：チャレンジ！";
        else if (page == 39) prompt = "Ｑ：タイトルへ戻る　Ｂ：１つ前の説明に戻る　Ｎ：チャレンジ！";
        else if (page == 41) prompt = "Ｑ：タイトルへ戻る　Ｎ：１つ進む";
        else if (page == 45) prompt = "Ｂ：１つ戻る　Ｎ：タイトルへ";
        host.FontSize(20);
        host.Text(25, 330, J(prompt), Color(host, kWhite), 0);
        host.FontSize(28);
    }
    DialogueLines(g, host);
}

void TutorialInput(GameState& g, Host& host) {
    // Q does not return, so N or B can still act in the same frame.
    if (Pressed(host, kPadQ)) g.scene = kTitle;
    if (g.challengeUnlocked && g.tutorialPage >= 48 && Pressed(host, kPadS)) g.scene = kChallenge;
    if (Pressed(host, kPadN)) {
        // N and B act once per press: the latch is rearmed only on a frame where neither is held.
        if (g.tutorialLatch == 1) {
            g.tutorialLatch = 0;
            if (Pressed(host, kPadN)) g.tutorialPage += 1;
        }
        return;
    }
    if (Pressed(host, kPadB)) {
        if (g.tutorialLatch == 1) {
            // Going back from page 30 restores the flags that PointSlide cleared.
            if (g.tutorialPage == 30) g.hudShown = g.objectsShown = g.dialogueShown = 1;
            g.tutorialLatch = 0;
            if (Pressed(host, kPadB)) {
                // Pages 2 to 37 step back; 39 returns to 37; pages 1, 38, 40, 41 and 48 stay;
                // other pages above 41 step back, so 49 goes to 48.
                const int page = g.tutorialPage;
                if (page >= 2 && page <= 37) g.tutorialPage -= 1;
                else if (page == 39) g.tutorialPage = 37;
                else if (page > 41 && page != 48) g.tutorialPage -= 1;
            }
        }
        return;
    }
    g.tutorialLatch = 1;
}

// Point 1 slides 30 pixels a frame to 25 (21 frames from 650), then point 2 moves 25 a frame to
// 150, then point 3 moves 20 a frame to 300.
void PointSlide(GameState& g, Host& host) {
    host.DrawAt(g.pointX1, 40, g.graphs.point1, 1);
    host.DrawAt(g.pointX2, 180, g.graphs.point2, 1);
    host.DrawAt(g.pointX3, 320, g.graphs.point3, 1);
    // Cleared on every frame of the slide; page 31 and going back from 30 set them again.
    g.hudShown = g.objectsShown = g.dialogueShown = 0;
    g.pointX1 -= 30;
    if (g.pointX1 <= 25) {
        g.pointX1 = 25;
        g.pointX2 -= 25;
        if (g.pointX2 <= 150) {
            g.pointX2 = 150;
            g.pointX3 -= 20;
            if (g.pointX3 <= 300) g.pointX3 = 300;
        }
    }
}

// Drawn under every results step; the sticks show the chances left, clamped to 0 to 3.
void ResultsCommon(GameState& g, Host& host) {
    const unsigned white = host.ScreenColor(255, 255, 255);
    const unsigned yellow = Color(host, kScoreYellow);
    host.DrawAt(10, 75, g.graphs.resultsPanel, 1);
    host.FontSize(50);
    host.Text(140, 15, J("～ 成績発表 ～"), white, 0);
    host.FontSize(35);
    host.PrintText(290, 180, yellow, J("総合得点"));
    host.PrintNumber(520, 180, yellow, "%d", g.shownTotal);
    host.Text(590, 180, J("点"), yellow, 0);
    // The unit beside the step value at (520, 300) is shown through step 10.
    if (g.resultStep <= 10) host.Text(590, 300, J("点"), white, 0);
    host.FontSize(28);
    host.Text(30, 120, J("かかった時間"), white, 0);
    host.PrintNumber(190, 160, white, J("%d秒"), g.seconds);
    host.Text(30, 210, J("進んだ数"), white, 0);
    host.PrintNumber(190, 250, white, J("%d歩"), g.steps);
    host.Text(30, 310, J("残りチャレンジ数"), white, 0);
    host.FontSize(25);
    if (g.resultStep == 12) host.Text(500, 450, J("Ｎ：タイトルへ"), white, 0);
    else host.Text(530, 450, J("Ｎ：つぎへ"), white, 0);
    host.FontSize(35);
    const int places[3][2] = {{215, 350}, {190, 350}, {165, 350}};
    Sticks(g, host, places, g.chances < 0 ? 0 : (g.chances > 3 ? 3 : g.chances));
}

// value names the GameState field that is counted; penalty makes the count subtract from the total
// and shows a minus sign.
struct CountStep {
    int step;
    const char* label;
    int GameState::*value;
    bool penalty;
};
// Even steps 2 to 10 count these fields in turn; each odd step shows the next field's label and
// value without counting.
constexpr CountStep kCountSteps[5] = {
    {2, "クリアボーナス", &GameState::clearBonus, false},
    {4, "タイムボーナス", &GameState::timeBonus, false},
    {6, "歩数ボーナス", &GameState::stepBonus, false},
    {8, "リトライペナルティ", &GameState::retryPenalty, true},
    {10, "スペシャル☆", &GameState::special, false},
};

// Each counting frame moves one point from the field into shownTotal, so a 100-point bonus takes
// 100 frames and leaves its field at 0.
void ShowCount(GameState& g, Host& host, const CountStep& c, bool count) {
    const unsigned white = host.ScreenColor(255, 255, 255);
    host.PrintText(290, 260, white, J(c.label));
    int& value = g.*(c.value);
    host.PrintNumber(520, 300, white, c.penalty ? "-%d" : "%d", value);
    if (!count) return;
    // Cleared first, so N waits until the field is used up.
    g.stepDone = 0;
    if (value > 0) {
        value -= 1;
        g.shownTotal += c.penalty ? -1 : 1;
    }
    if (value <= 0) g.stepDone = 1;
}

}  // namespace

// Unsigned subtraction wraps and the mask keeps 31 bits; from start 0x7FFFFFF0 to now 0x10 gives
// 32 ms.
int ElapsedMs(int start, int now) {
    return static_cast<int>((static_cast<unsigned>(now) - static_cast<unsigned>(start)) & 0x7FFFFFFFu);
}

// The player must be within 16 pixels of melonX on either side and from 32 to 64 pixels below
// melonY, ends included.
bool InStrikeRange(const GameState& g) {
    return g.melonX - 16 <= g.playerX && g.playerX <= g.melonX + 16 && g.melonY + 32 <= g.playerY &&
           g.playerY <= g.melonY + 64;
}

// Recomputed on every play frame before the unlock, so results use the last frame's values.
// Seconds 20, steps 25, player at (300, 200) with three chances: time 165, steps 30 - 25 + 160 =
// 165, special 100, total 530.
void ComputeScore(GameState& g) {
    const int posX = (g.playerX <= 220 || g.playerX >= 355) ? 25 : 0;
    const int posY = g.playerY < 146 ? 70 : (g.playerY <= 226 ? 30 : 0);
    g.clearBonus = 100;
    const double time = 195.0 - 1.5 * g.seconds + posX;
    g.timeBonus = time < 0 ? 0 : static_cast<int>(time);
    g.stepBonus = posY - g.steps + 160;
    if (g.stepBonus < 0) g.stepBonus = 0;
    // Chances outside 1 to 3 leave retryPenalty as ResetRound or an earlier round left it.
    if (g.chances == 3) g.retryPenalty = 0;
    else if (g.chances == 2) g.retryPenalty = 10;
    else if (g.chances == 1) g.retryPenalty = 30;
    const bool equal = g.seconds == g.steps;
    if (g.chances == 3) g.special = equal ? 200 : 100;
    else g.special = equal ? 50 : 0;
    // Totals over 500 unlock the challenge in ResultsScene's step 12.
    g.total = g.clearBonus + g.timeBonus + g.stepBonus - g.retryPenalty + g.special;
    Copy(g.rankTitle, RankTitleFor(g.total));
}

// Picks the cell for riddle row m and a direction. With m 7, forward comes from row 3 and right
// from row 2; m 5 takes its vertical and aligned columns from row 1; rows from 11 alternate
// between kOddRow and kEvenRow.
const char* RiddleText(int m, HintDirection direction, int* offset) {
    const int d = static_cast<int>(direction);
    const bool horizontal = direction == HintDirection::kRight || direction == HintDirection::kLeft;
    const ChallengeHint* cell = nullptr;
    // A negative row, and row 9 off the horizontal columns, give no text and leave *offset
    // unchanged.
    if (m < 0) return nullptr;
    if (m <= 4) {
        cell = &kRiddleRows[m].cells[d];
    } else if (m <= 10) {
        // Rows 5-10 borrow: the horizontal columns from row m - 5, the
        // others from row m - 4; row 5's horizontal columns are its own.
        if (horizontal) {
            cell = m == 5 || m == 10 ? &kFlatfish[d] : &kRiddleRows[m - 5].cells[d];
        } else if (m == 9) {
            return nullptr;
        } else if (m == 10) {
            cell = &kEvenRow.cells[d];
        } else {
            cell = &kRiddleRows[m == 5 ? 1 : m - 4].cells[d];
        }
    } else {
        cell = &(m % 2 ? kOddRow : kEvenRow).cells[d];
    }
    if (offset) *offset = cell->offset;
    return cell->text;
}

const char* FixedChallengeHint(int pick, int* offset) {
    // Only picks 0 to 13 have a fixed text.
    if (pick < 0 || pick > 13) return nullptr;
    if (offset) *offset = kChallengeHints[pick].offset;
    return kChallengeHints[pick].text;
}

namespace {

// Calls `each(text, offset)` for every text the challenge hint can draw
// until its next choice (see ChallengeHintRange).
template <typename Each>
void ForEachChallengeHintText(const GameState& g, Each each) {
    // Follows the choice ChallengeUpdate makes. Picks up to 13 give one fixed text. Even picks use
    // the horizontal columns, odd picks the vertical ones, and the aligned text only in mode 1.
    int offset = 0;
    if (g.challengeHintPick <= 13) {
        const char* text = FixedChallengeHint(g.challengeHintPick, &offset);
        if (text) each(text, offset);
        return;
    }
    const bool horizontal = g.challengeHintPick % 2 == 0;
    for (HintDirection d : {HintDirection::kRight, HintDirection::kLeft, HintDirection::kForward,
                            HintDirection::kBack, HintDirection::kAligned}) {
        const bool onAxis = (d == HintDirection::kRight || d == HintDirection::kLeft) == horizontal;
        // In mode 2 an aligned player makes ChallengeUpdate add one to the pick, which flips its
        // parity and so its axis, so both axes' texts can be drawn before the next choice.
        const bool drawn = d == HintDirection::kAligned ? g.challengeHintMode == 1 : onAxis || g.challengeHintMode == 2;
        if (!drawn) continue;
        const char* text = RiddleText(g.riddleIndex, d, &offset);
        if (text) each(text, offset);
    }
}

struct Box {
    int left, top, right, bottom;  // right and bottom exclusive
};

// Right and bottom are exclusive, so boxes that only touch do not overlap.
bool Overlap(const Box& a, const Box& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The challenge's counters in the top left corner (the time, the steps, the
// sticks, the melon and its count) as one box, measured with room for the
// numbers to grow.
Box CountersBox(Host& host) {
    // Measured with wide sample numbers, so the box stays valid while seconds and steps reach five
    // digits and clears reach three.
    const TextExtent seconds = host.MeasureText(J("経過時間 99999 秒"));
    const TextExtent steps = host.MeasureText(J("99999歩目"));
    const TextExtent clears = host.MeasureText(J("× 999"));
    // The sticks end at 130, the melon's picture below them at 45.
    const int right = std::max({5 + seconds.width, 5 + steps.width, 49 + clears.width, 130});
    // 113 is the y of the clears count.
    const int bottom = std::max(113 + clears.top + clears.height, 145);
    return Box{0, 0, right, bottom};
}

}  // namespace

HintRange ChallengeHintRange(const GameState& g, Host& host) {
    // Narrows the whole screen to the positions where every possible text fits. Offset -20 and
    // width 200 give xMin 20 and xMax kScreenWidth - 180.
    HintRange r{0, kScreenWidth, 0, kScreenHeight};
    ForEachChallengeHintText(g, [&](const char* text, int offset) {
        const TextExtent e = host.MeasureText(J(text));
        r.xMin = std::max(r.xMin, -offset);
        r.xMax = std::min(r.xMax, kScreenWidth - offset - e.width);
        r.yMin = std::max(r.yMin, -e.top);
        r.yMax = std::min(r.yMax, kScreenHeight - e.top - e.height);
    });
    // When a text is too big for the screen the range collapses onto its minimum, so the clamps
    // and random picks still get max not below min.
    r.xMax = std::max(r.xMax, r.xMin);
    r.yMax = std::max(r.yMax, r.yMin);
    return r;
}

bool ChallengeHintClearOfCounters(const GameState& g, Host& host, int x, int y) {
    const Box counters = CountersBox(host);
    bool clear = true;
    ForEachChallengeHintText(g, [&](const char* text, int offset) {
        const TextExtent e = host.MeasureText(J(text));
        // The text's box at (x, y) as it will be drawn: shifted by its offset and by its top.
        const Box hint{x + offset, y + e.top, x + offset + e.width, y + e.top + e.height};
        if (Overlap(hint, counters)) clear = false;
    });
    return clear;
}

namespace {

// A hint placed over the counters moves down below them, or else to their
// right, as far as it stays whole on the screen.
void PlaceClearOfCounters(GameState& g, Host& host, const HintRange& r) {
    // Leaves a hint that is already clear where it is.
    if (ChallengeHintClearOfCounters(g, host, g.hintX, g.hintY)) return;
    const Box counters = CountersBox(host);
    int highestTop = 0, leftmost = 0;  // the texts' smallest top and offset
    bool first = true;
    ForEachChallengeHintText(g, [&](const char* text, int offset) {
        const TextExtent e = host.MeasureText(J(text));
        highestTop = first ? e.top : std::min(highestTop, e.top);
        leftmost = first ? offset : std::min(leftmost, offset);
        first = false;
    });
    // The y at which the highest text's top meets the counters' bottom.
    const int below = counters.bottom - highestTop;
    if (below <= r.yMax && ChallengeHintClearOfCounters(g, host, g.hintX, below)) {
        g.hintY = below;
        return;
    }
    // The x at which the leftmost text starts at the counters' right edge; it is tried only when
    // moving down does not fit or does not clear.
    const int right = counters.right - leftmost;
    if (right <= r.xMax && ChallengeHintClearOfCounters(g, host, right, g.hintY)) g.hintX = right;
}

}  // namespace

// Level 4 drifts 2 pixels a frame, rising by one per level to 8 at level 10, and stays 8 above.
int DriftSpeed(int level) { return level > 10 ? 8 : level - 2; }

void DriftStep(int direction, int speed, int* dx, int* dy) {
    // The first eight entries are directions with screen y growing downward; the ninth keeps the
    // hint still.
    static constexpr int kSteps[9][2] = {{1, 0}, {-1, 0}, {0, -1}, {0, 1}, {1, -1}, {-1, -1}, {1, 1}, {-1, 1}, {0, 0}};
    // Any direction outside 0 to 8 is treated as still.
    const int d = direction >= 0 && direction <= 8 ? direction : 8;
    *dx = kSteps[d][0] * speed;
    *dy = kSteps[d][1] * speed;
}

// Index into graphs.stamps, two clears per stamp: 0 to 2 clears give 4, and 13 or more give 2.
int StampIndex(int clears) {
    // hankosmallest, hanko2small, hanko3small, ... hanko7small.
    if (clears <= 2) return 4;
    if (clears <= 4) return 5;
    if (clears <= 6) return 6;
    if (clears <= 8) return 0;
    if (clears <= 10) return 1;
    if (clears <= 12) return 3;
    return 2;
}

void InitGame(GameState& game, const Graphs& graphs, Host& host) {
    game.graphs = graphs;
    // Cached once for the dialogue and title text drawn in black.
    game.black = host.ScreenColor(0, 0, 0);
}

// ---------------------------------------------------------------------------
// Title.

void TitleDraw(GameState& g, Host& host) {
    host.DrawAt(0, 0, g.graphs.titleBack, 1);
    // The overlay marks the unlocked title over the plain one.
    if (g.challengeUnlocked) host.DrawAt(0, 0, g.graphs.titleOverlay, 1);
    host.DrawAt(g.titleCursor, 400, g.graphs.menuCursor, 1);
    host.FontSize(20);
    host.Text(200, 205, J("いどう：左右キー←→　決定：エンターキー"), g.black, 0);
    host.FontSize(28);
    const char* first = nullptr;
    const char* second = nullptr;
    if (g.titleCursor == kCursorTutorial) {
        first = "ポコナのノウハウ教えます";
        second = "かくじつに割りたい方はコチラ";
    } else if (g.titleCursor == kCursorPlay && g.challengeUnlocked) {
        first = "まだ満足できないアナタに";
        second = "ここからがポコナ本番";
    } else if (g.titleCursor == kCursorPlay) {
        first = "もう大丈夫！な方はコチラ";
        second = "さっさと割りたい方もコチラ";
    } else if (g.titleCursor == kCursorQuit) {
        first = "終わります";
    }
    if (first) host.Text(200, 135, J(first), g.black, 0);
    if (second) host.Text(200, 165, J(second), g.black, 0);
}

void TitleInput(GameState& g, Host&) {
    // Enter is read from the frame's pad: the game's keys are mapped after
    // that read, so Enter held on the first frame opens nothing.
    const bool enter = (g.pad & kPadEnter) != 0;
    // Reset on every title frame; an unlocked play row sets 48 instead, so the challenge intro
    // opens at its first page.
    g.tutorialPage = 1;
    if (g.titleCursor == kCursorTutorial) {
        if (enter) g.scene = kTutorial;
    } else if (g.titleCursor == kCursorPlay) {
        if (g.challengeUnlocked) {
            g.tutorialPage = 48;
            if (enter) g.scene = kChallengeIntro;
        } else if (enter) {
            g.scene = kHowTo;
        }
    }
    // One 190-pixel cursor move per press; a move past either end wraps round to the other end.
    if (!(g.pad & (kPadRight | kPadLeft))) {
        g.titleLatch = 1;
    } else if (g.titleLatch == 1) {
        g.titleLatch = 0;
        g.titleCursor += (g.pad & kPadRight) ? 190 : -190;
    }
    if (g.titleCursor < kCursorTutorial) g.titleCursor = kCursorQuit;
    if (g.titleCursor > kCursorQuit) g.titleCursor = kCursorTutorial;
}

// Called on every title frame after TitleInput, including the frame that leaves the title, so
// every round starts from these values.
void ResetRound(GameState& g, Host& host) {
    g.steps = 1;
    g.chances = 3;
    g.clockRunning = false;
    g.clockStart = g.pausedMs = g.frameCount = 0;
    g.melonX = g.melonY = 0;
    g.hudShown = 0;
    g.objectsShown = 0;
    g.dialogueShown = 1;
    g.practice = 0;
    g.total = g.shownTotal = 0;
    g.clearBonus = g.timeBonus = g.stepBonus = g.retryPenalty = g.special = 0;
    g.challengeClears = 0;
    g.challengeLevel = 1;
    g.playerX = 288;
    g.playerY = 416;
    // Random draws are retried until the melon lies in x 150 to 458 and y 30 to 268.
    do g.melonX = host.RandomInt(458);
    while (g.melonX < 150 || g.melonX > 458);
    do g.melonY = host.RandomInt(268);
    while (g.melonY < 30 || g.melonY > 268);
}

// ---------------------------------------------------------------------------
// Play, results and failure.

void PlayUpdate(GameState& g, Host& host) {
    MoveAndClock(g, host, g.playMoveLatch);
    const bool inRange = InStrikeRange(g);
    // Enter has no latch here: the frame it is down ends the play.
    if (Pressed(host, kPadEnter)) {
        if (g.practice) {
            g.tutorialPage = inRange ? 41 : 39;
            g.scene = kTutorial;
        } else {
            g.scene = inRange ? kResults : kFailure;
        }
    }
    // The first pick comes on frame 1, with a new pick and mode every 90 frames; a hint is shown
    // on the 61 frames of each 180 where frameCount % 180 is 60 or less.
    if (g.frameCount == 1) g.hintPick = host.RandomInt(100);
    if (g.frameCount % 90 == 0) {
        g.hintPick = host.RandomInt(100);
        g.hintMode = host.RandomInt(3);
    }
    if (g.frameCount % 180 <= 60) {
        const unsigned white = Color(host, kWhite);
        const char* text = nullptr;
        int x = 505;
        // When the player is aligned on the chosen axis, mode 1 shows the aligned text, mode 2
        // adds one to the pick (flipping the axis for the next frame), and mode 0 shows nothing.
        auto aligned = [&] {
            if (g.hintMode == 1) {
                text = "あっち！";
                x = 545;
            } else if (g.hintMode == 2) {
                g.hintPick += 1;
            }
        };
        // Picks 0 to 10 show a fixed text; other even picks steer on x, odd picks on y.
        if (g.hintPick >= 0 && g.hintPick <= 10) {
            text = kPlayHints[g.hintPick].text;
            x = kPlayHints[g.hintPick].x;
        } else if (g.hintPick % 2 == 0) {
            if (g.playerX < g.melonX - 16) text = "右へ進め！";
            else if (g.playerX > g.melonX + 16) text = "左へ進め！";
            else aligned();
        } else {
            if (g.playerY > g.melonY + 64) text = "前へ進め！";
            else if (g.playerY < g.melonY + 32) {
                text = "後ろへ進め！";
                x = 485;
            } else {
                aligned();
            }
        }
        if (text) host.PrintText(x, 10, white, J(text));
    }
    if (!g.challengeUnlocked) ComputeScore(g);
}

void PlayDraw(GameState& g, Host& host) {
    // Practice shows the yellow frame, the melon and the player that the real play hides.
    if (g.practice) {
        host.DrawRect(344, 116, 408, 180, Color(host, kFrameYellow), 0);
        host.DrawAt(g.melonX, g.melonY, g.graphs.melon, 1);
        host.DrawAt(g.playerX, g.playerY, g.graphs.player, 1);
    }
    const unsigned white = Color(host, kWhite);
    host.PrintNumber(5, 10, white, J("経過時間 %d 秒"), g.seconds);
    host.PrintNumber(5, 40, white, J("%d歩目"), g.steps);
    const int places[3][2] = {{5, 75}, {30, 75}, {55, 75}};
    Sticks(g, host, places, g.chances < 0 ? 0 : (g.chances > 3 ? 3 : g.chances));
    // The game over runs later in this same frame of RunScenes.
    if (g.chances == 0) g.scene = kGameOver;
}

void ResultsScene(GameState& g, Host& host) {
    ResultsCommon(g, host);
    // The latch follows the key whatever the step: a press while the points
    // are counting is lost and must be repeated.
    if (!(g.pad & kPadN)) {
        g.resultsLatch = 1;
    } else if (g.resultsLatch == 1) {
        g.resultsLatch = 0;
        if (Pressed(host, kPadN) && g.stepDone == 1) {
            int s = g.resultStep;
            // From step 7 a zero penalty jumps to step 10, and from step 9 a zero special jumps to
            // step 12.
            if (s == 7 && g.retryPenalty == 0) s = 9;
            else if (s == 9 && g.special == 0) s = 11;
            // Before the unlock step 0 goes to 2, the first count; after it, step 0 is the clear
            // screen of a challenge round and leads to the one-more scene.
            if (!g.challengeUnlocked) {
                g.resultStep = s == 0 ? 2 : s + 1;
            } else if (s == 0) {
                g.resultStep = 0;
                g.successSlideY = 0;
                g.scene = kOneMore;
            } else {
                g.resultStep = s + 1;
            }
        }
    }
    const unsigned white = host.ScreenColor(255, 255, 255);
    switch (g.resultStep) {
    case 0:
        // The lettering slides down 20 pixels a frame to 140; stepDone is set at once so N works
        // here.
        host.DrawAt(0, 0, g.graphs.successBack, 0);
        host.DrawAt(0, g.successSlideY, g.graphs.successLettering, 1);
        if (g.successSlideY < 140) g.successSlideY += 20;
        g.stepDone = 1;
        host.FontSize(28);
        host.Text(530, 450, J("Ｎ：つぎへ"), g.black, 0);
        break;
    case 2:
    case 4:
    case 6:
    case 8:
    // Steps 2, 4, 6, 8 and 10 count clear, time, steps, penalty and special.
    case 10: ShowCount(g, host, kCountSteps[g.resultStep / 2 - 1], true); break;
    case 3:
    case 5:
    case 7:
    // Steps 3, 5, 7 and 9 preview the entry the next step will count.
    case 9: ShowCount(g, host, kCountSteps[(g.resultStep + 1) / 2 - 1], false); break;
    case 11: host.PrintText(290, 260, white, J("あなたは、")); break;
    case 12:
        host.PrintText(290, 260, white, J("あなたは、"));
        host.FontSize(45);
        host.PrintText(320, 300, Color(host, kRed), g.rankTitle);
        host.FontSize(35);
        host.PrintText(460, 350, white, J("レベルです！"));
        // Exactly 500 does not unlock.
        if (g.total > 500) g.challengeUnlocked = 1;
        break;
    case 13:
        g.successSlideY = 0;
        // Step 13 returns to the title with the slide and the step reset.
        g.scene = kTitle;
        g.resultStep = 0;
        break;
    default: break;
    }
}

void FailureScene(GameState& g, Host& host) {
    // The lettering slides down 6 pixels a frame to 110.
    if (g.failSlideY < 110) g.failSlideY += 6;
    host.DrawAt(0, 0, g.graphs.failureBack, 0);
    host.DrawAt(0, g.failSlideY, g.graphs.failureLettering, 1);
    if (g.chances > 1) host.Text(480, 450, J("Ｎでリトライ！"), g.black, 0);
    else if (g.chances == 1) host.Text(520, 450, J("Ｎでつぎへ"), g.black, 0);
    // N has no latch here; one press spends a chance and restarts the play or the challenge.
    if (Pressed(host, kPadN)) {
        g.chances -= 1;
        g.failSlideY = 0;
        g.scene = g.challengeUnlocked ? kChallenge : kPlay;
    }
}

// ---------------------------------------------------------------------------
// Tutorial and how-to pictures.

void TutorialScene(GameState& g, Host& host) {
    // The lines were drawn by TutorialDraw before ApplyPageRow sets them, so after a page change
    // the previous page's lines show for one frame.
    TutorialDraw(g, host);
    TutorialInput(g, host);
    const int page = g.tutorialPage;
    if (page >= 14 && page <= 17) {
        host.FontSize(50);
        host.Text(30, 40, J("１．スイカの近くまで行く"), g.black, 0);
        host.FontSize(28);
        if (page >= 16) {
            host.FontSize(50);
            host.Text(25, 95, J("２．自分を信じて叩く"), g.black, 0);
            host.FontSize(28);
        }
    }
    if (page == 29 || page == 31) PointsAt650(g);
    ApplyPageRow(g);
    if (g.tutorialPage == 30) PointSlide(g, host);
    // Page 39 follows a missed practice strike, and its time is left out of the clock like a
    // failure screen's.
    if (g.tutorialPage == 39) StartFailureClock(g, host);
}

void HowToScene(GameState& g, Host& host) {
    // Q resets the pages so the next visit starts from the first picture.
    if (Pressed(host, kPadQ)) {
        g.howToPage = 1;
        g.scene = kTitle;
    }
    if (!(g.pad & kPadN)) {
        g.howToLatch = 1;
    } else if (g.howToLatch == 1) {
        g.howToLatch = 0;
        if (Pressed(host, kPadN)) g.howToPage += 1;
    }
    if (g.howToPage == 1) {
        host.DrawAt(0, 0, g.graphs.howTo1, 0);
    } else if (g.howToPage == 2) {
        host.DrawAt(0, 0, g.graphs.howTo2, 0);
    } else if (g.howToPage == 3) {
        // Page 3 starts the play and resets the pages.
        g.scene = kPlay;
        g.howToPage = 1;
    }
}

// ---------------------------------------------------------------------------
// Challenge, one more, game over and ending.

void ChallengeIntroDraw(GameState& g, Host& host) {
    // Set on every intro frame; this runs after TutorialScene and draws over what it drew.
    g.chances = 5;
    host.DrawAt(0, 0, g.graphs.host, 0);
    if (g.tutorialPage == 52) {
        host.DrawAt(80, 100, g.graphs.compass, 0);
        host.DrawAt(420, 100, g.graphs.clock, 0);
    }
    DialogueBox(host);
    host.FontSize(20);
    if (g.tutorialPage == 48)
        host.Text(186, 438, J("Ｑ：タイトルへ戻る　Ｓ：説明をスキップ　Ｎ：１つ進む"), g.black, 0);
    else if (g.tutorialPage == 56)
        host.Text(210, 438, J("Ｑ：タイトルへ戻る　Ｂ：１つ戻る　Ｎ：チャレンジ！"), g.black, 0);
    else
        host.Text(80, 438, J("Ｑ：タイトルへ戻る　Ｓ：説明をスキップ　Ｂ：１つ戻る　Ｎ：１つ進む"), g.black, 0);
    host.FontSize(28);
    DialogueLines(g, host);
}

void ChallengeUpdate(GameState& g, Host& host) {
    // Level 1 keeps the hint white at (505, 10) with riddle row 0.
    if (g.challengeLevel == 1) {
        g.hintX = 505;
        g.hintY = 10;
        g.hintR = g.hintG = g.hintB = 255;
        g.riddleIndex = 0;
    }
    MoveAndClock(g, host, g.challengeMoveLatch);
    if (Pressed(host, kPadEnter)) {
        if (InStrikeRange(g)) {
            g.challengeClears += 1;
            g.scene = kResults;
        } else {
            g.scene = kFailure;
        }
    }
    unsigned color = host.ScreenColor(g.hintR, g.hintG, g.hintB);
    if (g.frameCount == 1) g.challengeHintPick = host.RandomInt(100);
    if (g.frameCount % 90 == 0) {
        // The flag alternates, so a new choice comes at every second 90-frame mark, once each 180
        // frames.
        if (g.challengeRechoice == 0) {
            g.challengeRechoice = 1;
        } else {
            g.challengeRechoice = 0;
            g.challengeHintPick = host.RandomInt(100);
            g.challengeHintMode = host.RandomInt(3);
            // The riddle row is drawn below the level, so higher levels reach the harder rows.
            g.riddleIndex = host.RandomInt(g.challengeLevel - 1);
            if (g.challengeLevel == 1) {
                g.hintY = 10;
                g.hintX = 505;
                g.hintR = g.hintG = g.hintB = 255;
            } else {
                // At random up to (500, 440), as far as the hint's texts
                // stay whole on the screen.
                const HintRange r = ChallengeHintRange(g, host);
                // x is random from xMin up to 500 or xMax if smaller; a hint left of 180 is kept
                // at y 170 or lower, past the counters.
                const int right = std::min(500, r.xMax);
                g.hintX = r.xMin + host.RandomInt(std::max(0, right - r.xMin));
                const int lowest = std::max(g.hintX < 180 ? 170 : 30, r.yMin);
                const int highest = std::min(440, r.yMax);
                // When no y range is left the lowest allowed y is clamped into the screen range.
                if (highest <= lowest) {
                    g.hintY = std::clamp(lowest, r.yMin, r.yMax);
                } else {
                    do g.hintY = host.RandomInt(highest);
                    while (g.hintY < lowest || g.hintY > highest);
                }
                // Moves the new place off the counters where the screen allows.
                PlaceClearOfCounters(g, host, r);
            }
            // From level 3 the hint takes a random colour half of the time and white otherwise.
            if (g.challengeLevel >= 3) {
                if (host.RandomInt(2) != 0) {
                    g.hintR = host.RandomInt(255);
                    g.hintG = host.RandomInt(255);
                    g.hintB = host.RandomInt(255);
                } else {
                    g.hintR = g.hintG = g.hintB = 255;
                }
            }
            // Level 4 picks among the first three drift directions and level 5 on among eight.
            if (g.challengeLevel == 4) g.driftDir = host.RandomInt(3);
            else if (g.challengeLevel >= 5) g.driftDir = host.RandomInt(8);
        }
    }
    // Outside the 61 visible frames of each 180 the hint neither drifts nor draws.
    if (g.frameCount % 180 > 60) return;
    if (g.challengeLevel >= 4) {
        int dx = 0, dy = 0;
        DriftStep(g.driftDir, DriftSpeed(g.challengeLevel), &dx, &dy);
        // A drifting hint stops where its texts would leave the screen, and
        // along an axis where they would run over the counters (one that
        // stands over them already drifts on, off them).
        const HintRange r = ChallengeHintRange(g, host);
        // Tested once before both axes, so a hint that started over the counters may drift on both
        // axes.
        const bool clearBefore = ChallengeHintClearOfCounters(g, host, g.hintX, g.hintY);
        const int x = std::clamp(g.hintX + dx, r.xMin, r.xMax);
        if (!clearBefore || ChallengeHintClearOfCounters(g, host, x, g.hintY)) g.hintX = x;
        const int y = std::clamp(g.hintY + dy, r.yMin, r.yMax);
        if (!clearBefore || ChallengeHintClearOfCounters(g, host, g.hintX, y)) g.hintY = y;
    }
    const char* text = nullptr;
    int offset = 0;
    // The same choice ForEachChallengeHintText measures, so the drawn text is one whose extent the
    // placement took into account.
    if (g.challengeHintPick <= 13) {
        text = FixedChallengeHint(g.challengeHintPick, &offset);
    } else {
        HintDirection direction = HintDirection::kAligned;
        if (g.challengeHintPick % 2 == 0) {
            if (g.playerX < g.melonX - 16) direction = HintDirection::kRight;
            else if (g.playerX > g.melonX + 16) direction = HintDirection::kLeft;
        } else {
            if (g.playerY > g.melonY + 64) direction = HintDirection::kForward;
            else if (g.playerY < g.melonY + 32) direction = HintDirection::kBack;
        }
        if (direction != HintDirection::kAligned || g.challengeHintMode == 1) {
            text = RiddleText(g.riddleIndex, direction, &offset);
        } else if (g.challengeHintMode == 2) {
            g.challengeHintPick += 1;
        }
    }
    // The offset shifts the text as the range and counter tests measured it.
    if (text) host.PrintText(g.hintX + offset, g.hintY, color, J(text));
}

void ChallengeDraw(GameState& g, Host& host) {
    const unsigned white = Color(host, kWhite);
    host.PrintNumber(5, 10, white, J("経過時間 %d 秒"), g.seconds);
    host.PrintNumber(5, 40, white, J("%d歩目"), g.steps);
    // Five sticks for the challenge's five chances; the counters here are the ones CountersBox
    // measures.
    const int places[5][2] = {{5, 75}, {30, 75}, {55, 75}, {80, 75}, {105, 75}};
    Sticks(g, host, places, g.chances < 0 ? 0 : (g.chances > 5 ? 5 : g.chances));
    if (g.chances == 0) g.scene = kGameOver;
    host.DrawAt(5, 105, g.graphs.smallMelon, 1);
    host.PrintNumber(49, 113, white, J("× %d"), g.challengeClears);
}

void OneMoreScene(GameState& g, Host& host) {
    // The player returns to the start on every frame of this scene.
    g.playerX = 288;
    g.playerY = 416;
    host.DrawAt(0, 0, g.graphs.successBack, 0);
    host.DrawAt(0, 140, g.graphs.successLettering, 1);
    // RunScenes zeroes the melon on every results frame, so after a clear it is always placed
    // again here, at x 100 to 500 and y 30 to 268.
    if (g.melonX < 100 || g.melonX > 550) {
        do g.melonX = host.RandomInt(500);
        while (g.melonX < 100 || g.melonX > 500);
    }
    if (g.melonY < 30 || g.melonY > 268) {
        do g.melonY = host.RandomInt(268);
        while (g.melonY < 30 || g.melonY > 268);
    }
    host.PrintText(145, 30, g.black, J("Ｂキーを押してワン・モア・スイカ！"));
    host.FontSize(28);
    // B raises the level, which sets the drift, colours and riddle rows of the next round.
    if (Pressed(host, kPadB)) {
        g.challengeLevel += 1;
        g.scene = kChallenge;
    }
}

void GameOverScene(GameState& g, Host& host) {
    // Before the unlock, or with no clears, the game over picture shows and B returns to the
    // title; otherwise the ending pages run.
    if (!g.challengeUnlocked || g.challengeClears == 0) {
        if (g.gameOverSlideY < 100) g.gameOverSlideY += 6;
        host.DrawAt(0, 0, g.graphs.gameOverBack, 0);
        host.DrawAt(50, g.gameOverSlideY, g.graphs.gameOverLettering, 1);
        host.FontSize(23);
        host.Text(500, 450, J("Ｂ：タイトルへ"), g.black, 0);
        if (Pressed(host, kPadB)) g.scene = kTitle;
        return;
    }
    if (!(g.pad & kPadN)) {
        g.endingLatch = 1;
    } else if (g.endingLatch == 1) {
        g.endingLatch = 0;
        if (Pressed(host, kPadN)) g.endingPage += 1;
    }
    const int page = g.endingPage;
    if (page == 1 || page == 2) {
        host.DrawAt(0, 0, g.graphs.certificate, 0);
        host.FontSize(100);
        // Two-digit counts start further left so the number stays centred.
        host.PrintNumber(g.challengeClears >= 10 ? 280 : 308, 150, g.black, "%d", g.challengeClears);
        host.FontSize(28);
        // Page 2 adds the stamp chosen by the clear count.
        if (page == 2) host.DrawAt(215, 319, g.graphs.stamps[StampIndex(g.challengeClears)], 0);
    } else if (page == 3) {
        const unsigned cream = Color(host, kCream);
        host.Text(20, 30, J("割られたスイカはスタッフが美味しくいただきました。"), cream, 0);
        // The thanks line slides left 5 pixels a frame and is held at 180, where it is drawn again
        // in red with the split melon.
        g.thanksX -= 5;
        host.Text(g.thanksX, 100, "Thank you for playing!", cream, 0);
        if (g.thanksX < 180) {
            g.thanksX = 180;
            host.Text(174, 100, "Thank you for playing!", Color(host, kRed), 0);
            host.DrawAt(10, 180, g.graphs.splitMelon, 0);
        }
    } else if (page == 4) {
        g.scene = kTitle;
        g.endingPage = 1;
    }
    if (page == 3) host.Text(480, 450, J("Ｎでタイトルへ"), Color(host, kWhite), 0);
    else host.Text(520, 450, J("Ｎでつぎへ"), g.black, 0);
}

// ---------------------------------------------------------------------------

FrameResult RunScenes(GameState& g, Host& host) {
    // Taken before TitleInput moves the cursor, so Enter quits only on a frame that started on the
    // quit row.
    bool quitRow = false;
    if (g.scene == kTitle) {
        TitleDraw(g, host);
        quitRow = g.titleCursor == kCursorQuit;
        TitleInput(g, host);
        ResetRound(g, host);
    }
    if (g.scene == kPlay) {
        PlayUpdate(g, host);
        PlayDraw(g, host);
    }
    if (g.scene == kResults) {
        // Zeroed on every results frame, which makes OneMoreScene place the melon again.
        g.melonX = g.melonY = 0;
        ResultsScene(g, host);
    }
    if (g.scene == kFailure) {
        // A failure with no chance left turns into the game over, which runs further down in this
        // same frame.
        if (g.chances == 0) {
            // No chance left: the game over draws in this frame instead.
            g.scene = kGameOver;
        } else {
            // The pause clock runs before the scene, which may already leave for play on an N
            // press.
            StartFailureClock(g, host);
            FailureScene(g, host);
        }
    }
    if (g.scene == kTutorial) TutorialScene(g, host);
    if (g.scene == kHowTo) HowToScene(g, host);
    if (g.scene == kGameOver) GameOverScene(g, host);
    if (g.scene == kChallengeIntro) {
        TutorialScene(g, host);
        ChallengeIntroDraw(g, host);
    }
    if (g.scene == kChallenge) {
        ChallengeUpdate(g, host);
        ChallengeDraw(g, host);
    }
    if (g.scene == kOneMore) OneMoreScene(g, host);
    if (quitRow && (g.pad & kPadEnter)) return FrameResult::kQuit;
    return FrameResult::kContinue;
}

}  // namespace pokona
