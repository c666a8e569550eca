// The reader page's own scripts: where the view is in the book, the page reports, the restore of
// a bookmark, the text size, the jumps to a chapter and the colour scheme. They run in the
// application's script world, apart from the page's own scripts (a book's never run). The
// application wraps this file in a function and calls one of the entry points at the end with
// the values it passes in.
//
// A place in the book is a share of it from 0 to 1. Where the document holds the book in chapter
// elements, each element carries its chapter's share of the book in an attribute whose name the
// application chooses afresh for each book, so a book cannot write one of its own.

"use strict";

// The engine has not yet parsed the whole document.
function loading() {
    return document.readyState === "loading";
}

// The book's style sheets have all arrived. Until then the document may not yet be laid out as it
// will stay: a sheet can change the way the book is written, and so the way it scrolls.
function styled() {
    for (const link of document.querySelectorAll("link[rel~=stylesheet]")) {
        if (!link.sheet) {
            return false;
        }
    }
    return true;
}

// Everything the document shows has its size: all of it has arrived, its pictures have loaded (a
// picture has no size before) and its last chapter is not a placeholder. Until then a document
// can look shorter than it is, and its end look shown.
function laidOut(lastChapter) {
    if (document.readyState !== "complete") {
        return false;
    }
    for (const image of document.images) {
        if (!image.complete) {
            return false;
        }
    }
    return !lastChapter || lastChapter.style.getPropertyValue("block-size") === "";
}

// The way the book is written. The engine takes the document's writing mode from its body; a
// book may instead set a vertical mode on a block inside each chapter (a wrapper of the chapter's
// text, say). Such a block in a horizontal page is as wide as all its lines together, and the page
// cannot scroll to most of them, so the page takes that mode on as its own.
function writingMode() {
    const root = document.documentElement;
    const own = getComputedStyle(document.body || root).writingMode;
    if (own !== "horizontal-tb" || !document.body) {
        return own;
    }
    // The first few blocks of the chapters there are (a chapter still to arrive is empty), and
    // the chapters themselves: enough to meet the book's own way of writing, and few enough to
    // look at on every scroll.
    let budget = 40;
    for (let chapter = document.body.firstElementChild; chapter && budget > 0;
        chapter = chapter.nextElementSibling) {
        if (!chapter.firstElementChild) {
            continue;
        }
        for (let block = chapter; block && budget > 0;
            block = block === chapter ? chapter.firstElementChild : block.nextElementSibling) {
            budget--;
            const mode = getComputedStyle(block).writingMode;
            if (mode !== "horizontal-tb" && block.scrollWidth > root.clientWidth) {
                root.style.setProperty("writing-mode", mode);
                return getComputedStyle(document.body).writingMode;
            }
        }
    }
    return own;
}

// The axis along which the book's blocks follow one another, which is the way the document
// scrolls: down the page in horizontal writing, leftwards in vertical-rl and rightwards in
// vertical-lr. Offsets along the axis count from where the book begins, whichever way the engine counts its
// scroll positions (in vertical-rl, from 0 at the right edge down to minus the range). The reader's
// style learns the view's length along the axis here, as it sizes pages of pictures by it.
function blockAxis() {
    const root = document.documentElement;
    const mode = writingMode();
    const sideways = mode !== "horizontal-tb";
    const length = (sideways ? root.clientWidth : root.clientHeight) + "px";
    if (root.style.getPropertyValue("--reader-view") !== length) {
        root.style.setProperty("--reader-view", length, "important");
    }
    if (mode === "vertical-rl" || mode === "sideways-rl") {
        return {
            sideways: true,
            offset: () => -window.scrollX,
            range: () => Math.max(0, root.scrollWidth - root.clientWidth),
            start: (element) => root.clientWidth - element.getBoundingClientRect().right - window.scrollX,
            scrollTo: (offset, behavior) => window.scrollTo({ left: -offset, behavior: behavior }),
        };
    }
    if (mode === "vertical-lr" || mode === "sideways-lr") {
        return {
            sideways: true,
            offset: () => window.scrollX,
            range: () => Math.max(0, root.scrollWidth - root.clientWidth),
            start: (element) => element.getBoundingClientRect().left + window.scrollX,
            scrollTo: (offset, behavior) => window.scrollTo({ left: offset, behavior: behavior }),
        };
    }
    return {
        sideways: false,
        offset: () => window.scrollY,
        range: () => Math.max(0, root.scrollHeight - root.clientHeight),
        start: (element) => element.getBoundingClientRect().top + window.scrollY,
        scrollTo: (offset, behavior) => window.scrollTo({ top: offset, behavior: behavior }),
    };
}

// The view's offset from the start of the document.
function viewOffset() {
    return blockAxis().offset();
}

// The view's length along the way the book is read.
function viewLength() {
    const root = document.documentElement;
    return blockAxis().sideways ? root.clientWidth : root.clientHeight;
}

// How far the document scrolls: 0 when it fits the window.
function scrollRange() {
    return blockAxis().range();
}

function scrollToOffset(offset) {
    blockAxis().scrollTo(offset);
}

// Calls `callback` at the first frame `ms` milliseconds from now. The book's own scripts are off,
// and with them the engine holds back every timer of the page, these scripts' too; frames still
// come while the page is shown.
function after(ms, callback) {
    const end = performance.now() + ms;
    function frame(now) {
        if (now >= end) {
            callback();
        } else {
            requestAnimationFrame(frame);
        }
    }
    requestAnimationFrame(frame);
}

// Places in a document, measured by the chapter elements that carry their share of the book in
// `attribute` where there are such elements, or else by the scroll position alone.
//
// Chapters away from the view have an estimated size, so a place is measured between the
// chapter starts around it: the share of the chapter at the view's start plus the part of it
// before the view. Once the document is all there, the end of the scroll range counts as the
// end of the book (share 1) and holds every chapter start beyond it.
class BookPlaces {
    constructor(attribute) {
        this.attribute = attribute;
        // The view offset at which the last measure found both ends of the view's chapter,
        // so that what arrives after them cannot move the view's place.
        this.settledAt = null;
        // Called when a chapter has arrived.
        this.arrived = () => {};
    }

    chapters() {
        if (!this.attribute) {
            return [];
        }
        return document.querySelectorAll("[" + this.attribute + "]");
    }

    shareOf(chapter) {
        return parseFloat(chapter.getAttribute(this.attribute));
    }

    // The chapter starts and their shares, with the end of the scroll range as one more
    // start (share 1) once the document is all there. A chapter start beyond the end of the
    // range counts as at its end then, as the view can go no further.
    track() {
        const chapters = this.chapters();
        const count = chapters.length;
        const done = count > 0 && laidOut(chapters[count - 1]);
        const axis = blockAxis();
        const range = axis.range();
        const places = this;
        return {
            count: done && count ? count + 1 : count,
            view: axis.offset(),
            start(i) {
                if (i >= count) {
                    return range;
                }
                const start = axis.start(chapters[i]);
                return done ? Math.min(start, range) : start;
            },
            share(i) {
                return i < count ? places.shareOf(chapters[i]) : 1;
            },
        };
    }

    // The index of the last chapter start at or before the offset `at`, -1 when none is.
    lastStart(track, at) {
        let last = -1;
        let low = 0;
        let high = track.count - 1;
        while (low <= high) {
            const middle = (low + high) >> 1;
            if (track.start(middle) <= at + 1) {
                last = middle;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        return last;
    }

    // The share of the book at the offset `at`: in the last chapter arrived so far, that chapter's
    // start.
    shareAt(track, at, last) {
        if (last < 0) {
            return 0;
        }
        if (last + 1 >= track.count) {
            return track.share(last);
        }
        const start = track.start(last);
        const next = track.start(last + 1);
        const share = track.share(last);
        const nextShare = track.share(last + 1);
        if (next <= start) {
            return share;
        }
        // An offset up to a pixel before the chapter's start, as rounding leaves it, is at its start.
        return share + (nextShare - share) * Math.min(1, Math.max(0, at - start) / (next - start));
    }

    // The view's share of the book: none before a chapter has arrived.
    partial() {
        const track = this.track();
        if (!track.count) {
            return null;
        }
        const last = this.lastStart(track, track.view);
        this.settledAt = last + 1 < track.count ? track.view : null;
        return this.shareAt(track, track.view, last);
    }

    // The share at the view's far edge, measured as the view's own: where the view stands when
    // what is there begins it. None where the view's own share is none.
    endFraction() {
        const at = viewOffset() + viewLength();
        if (this.chapters().length) {
            const track = this.track();
            return track.count ? this.shareAt(track, at, this.lastStart(track, at)) : null;
        }
        const range = scrollRange();
        return range <= 0 ? 1 : Math.min(1, at / range);
    }

    // The view offset of `share`, rounded up so the view lands at the share or just after it;
    // none until its chapter has all arrived.
    place(share) {
        const track = this.track();
        for (let k = 0; k + 1 < track.count; k++) {
            const from = track.share(k);
            const to = track.share(k + 1);
            if (from <= share && to > share) {
                const start = track.start(k);
                const next = track.start(k + 1);
                return Math.ceil(start + (next - start) * (share - from) / (to - from));
            }
        }
        return null;
    }

    // The view's share in any document; none while it is arriving and there is nothing yet to
    // measure by, nor at its end before it is all laid out. A document that fits the window counts
    // as read to its end.
    fraction() {
        if (this.chapters().length) {
            return this.partial();
        }
        if (loading()) {
            return null;
        }
        const range = scrollRange();
        const offset = viewOffset();
        if (offset >= range && !laidOut(null)) {
            return null;
        }
        return range <= 0 ? 1 : offset / range;
    }
}

// Posts the view's share through `post`, with the verdict of `moves` on how the view got there, as
// the reader scrolls, and while the document arrives under a still view.
function reportPlaces(places, moves, post) {
    let last = null;
    // A measure once more is on its way.
    let again = false;
    // Since when the view and the layout have held still, while a move beyond a screen waits to land.
    let still = null;

    function send(fraction) {
        last = fraction;
        // Measuring the far edge of a view written sideways upsets its paging back from the end;
        // there the view's own place stands in, which never passes a word.
        const end = blockAxis().sideways ? null : places.endFraction();
        post(moves.take(), Math.min(1, Math.max(0, fraction)), end === null ? null : Math.min(1, Math.max(0, end)));
    }

    // A move beyond a screen (End, a long drag, a link) lands among chapters laid out only once in
    // view, which take their real size a few frames later and move what the view shows: what it
    // showed until then was never read. It is reported once the view and the layout hold still,
    // and a drag that moves it has let go or rests.
    function land() {
        const waiting = still !== null;
        still = performance.now();
        if (waiting) {
            return;
        }
        function frame(now) {
            if (moves.dragging()) {
                still = now;
            }
            if (now - still < 300) {
                requestAnimationFrame(frame);
                return;
            }
            still = null;
            // Until the document can be measured there, the next change it makes measures again.
            const fraction = places.fraction();
            if (fraction !== null) {
                send(fraction);
            }
        }
        requestAnimationFrame(frame);
    }

    // A chapter the view comes to is laid out only once it is there: measure once more then.
    function recheck() {
        again = false;
        if (moves.jumped()) {
            land();
            return;
        }
        const fraction = places.fraction();
        if (fraction !== null && fraction !== last) {
            send(fraction);
        }
    }

    function report() {
        if (!document.documentElement) {
            return;
        }
        watchSizes();
        if (moves.jumped()) {
            land();
            return;
        }
        const fraction = places.fraction();
        if (fraction === null) {
            return;
        }
        send(fraction);
        if (!again) {
            again = true;
            after(300, recheck);
        }
    }

    // The document grows under a still view while it arrives; once the chapters on both sides of
    // the view are there, what arrives beyond them changes nothing, and measuring (which lays
    // out all that has arrived) would only slow the rest down.
    function tick() {
        if (!document.documentElement || places.settledAt === viewOffset()) {
            return;
        }
        if (places.fraction() !== last) {
            report();
        }
    }

    // A picture that loads, or a chapter that arrives, moves what is in view without a scroll.
    function remeasure() {
        if (still !== null) {
            land();
        } else if (!again) {
            again = true;
            after(100, recheck);
        }
    }

    window.addEventListener("scroll", report, { passive: true });
    window.addEventListener("resize", report);
    window.addEventListener("load", report);
    document.addEventListener("load", remeasure, true);
    document.addEventListener("error", remeasure, true);
    // Chapters the view comes to are laid out only then, and take their real size a frame or two
    // after it arrives, or on a busy machine after the measures the move made: measure again once
    // the document has its new size. The chapters are watched as well as the body: in a book
    // written vertically they grow sideways past it, and its size holds.
    const sized = new ResizeObserver(remeasure);
    let body = null;
    let watched = 0;
    function watchSizes() {
        if (!document.body) {
            return;
        }
        if (body !== document.body) {
            body = document.body;
            watched = 0;
            sized.observe(body);
        }
        const chapters = places.chapters();
        for (; watched < chapters.length; watched++) {
            sized.observe(chapters[watched], { box: "border-box" });
        }
    }
    places.arrived = remeasure;
    if (loading()) {
        const ticking = () => {
            if (loading()) {
                tick();
                after(250, ticking);
            }
        };
        after(250, ticking);
        document.addEventListener("DOMContentLoaded", report);
    }
    report();
}

// Fills in the chapters the document holds placeholders for, nearest to the view first, a few
// asked for at a time, so the view's own chapters come first however long the book.
function fillChapters(places, source) {
    const waiting = places.attribute + "-wait";

    function next() {
        const placeholders = document.querySelectorAll("[" + waiting + "]");
        if (!placeholders.length) {
            return;
        }
        const fraction = places.fraction() ?? 0;
        let nearest = placeholders[0];
        let distance = 2;
        for (const placeholder of placeholders) {
            const d = Math.abs(places.shareOf(placeholder) - fraction);
            if (d < distance) {
                distance = d;
                nearest = placeholder;
            }
        }
        const index = parseInt(nearest.getAttribute(waiting));
        nearest.removeAttribute(waiting);
        source.content(index, (html) => {
            nearest.insertAdjacentHTML("beforeend", html);
            nearest.style.removeProperty("block-size");
            places.arrived();
            next();
        });
    }

    function begin() {
        for (let k = 0; k < 4; k++) {
            next();
        }
    }

    if (loading()) {
        document.addEventListener("DOMContentLoaded", begin);
    } else {
        begin();
    }
}

// In a book written vertically the engine still scrolls up and down for the wheel, where the page
// has no room; it moves the page along the book instead, as the arrow keys already do. The page
// keys do too (see turnWholePages).
function turnPagesSideways() {
    window.addEventListener("wheel", (event) => {
        const axis = blockAxis();
        const root = document.documentElement;
        if (!axis.sideways || event.ctrlKey || event.shiftKey || event.deltaX !== 0 || event.deltaY === 0
            || root.scrollHeight > root.clientHeight) {
            return;
        }
        event.preventDefault();
        // Lines and pages as the engine counts them for its own scrolling.
        const unit = event.deltaMode === WheelEvent.DOM_DELTA_LINE ? 40
            : event.deltaMode === WheelEvent.DOM_DELTA_PAGE ? viewLength() * 0.875 : 1;
        axis.scrollTo(Math.min(axis.range(), Math.max(0, axis.offset() + event.deltaY * unit)));
    }, { passive: false });
}

// The page keys (Page Down, Page Up, Space) move the view along the book, as far as the engine's
// own page keys move it down a page. A picture page, or a page of a fixed layout, is seen whole: a
// press that would show part of one stops at its edge, and from a page seen whole it moves to what
// follows it, so that a press moves one page of them, not most of a view. In a horizontal book
// without such pages the engine moves the view itself. A key meant for a field the book holds
// stays its own.
function turnWholePages() {
    // Within a page's padding of its place it is seen whole.
    const slack = 28;

    // The pages' starts and ends along the book, as `top` and `bottom`, at the whole pixels the view
    // can stand at: the engine rounds a move to a page's edge between two to one of them, which may
    // leave the view where it was.
    function pages(axis) {
        return Array.from(document.querySelectorAll("[data-picture-page], [data-fixed-page]"), (page) => {
            const box = page.getBoundingClientRect();
            const top = axis.start(page);
            return { top: Math.round(top), bottom: Math.round(top + (axis.sideways ? box.width : box.height)) };
        }).filter((page) => page.bottom > page.top);
    }

    // Where the view goes from `top` for a page forward: `step` when no page is in the way.
    function forward(all, top, height, step) {
        let next = top + step;
        const whole = all.filter((page) => page.top >= top - slack && page.bottom <= top + height + slack);
        if (whole.length > 0) {
            next = whole[whole.length - 1].bottom;
        }
        const cut = all.find((page) => page.bottom - slack > top + height + 0.5);
        if (cut) {
            if (cut.top <= top + 0.5) {
                next = Math.min(cut.bottom, top + height);
            } else if (cut.top <= next) {
                next = cut.top;
            } else if (cut.top < next + height) {
                next = cut.top - height >= top + 1 ? cut.top - height : cut.top;
            }
        }
        return next;
    }

    // The same backward: the view's bottom edge moves as its top edge does forward.
    function backward(all, top, height, step) {
        const mirrored = all.map((page) => ({ top: -page.bottom, bottom: -page.top })).reverse();
        return -forward(mirrored, -(top + height), height, step) - height;
    }

    window.addEventListener("keydown", (event) => {
        const target = event.target;
        if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey
            || target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName || "")) {
            return;
        }
        const ahead = event.key === "PageDown" || (event.key === " " && !event.shiftKey);
        const back = event.key === "PageUp" || (event.key === " " && event.shiftKey);
        if (!ahead && !back) {
            return;
        }
        const axis = blockAxis();
        const all = pages(axis);
        if (all.length === 0 && !axis.sideways) {
            return;
        }
        const top = axis.offset();
        const height = viewLength();
        const step = height * 0.875;
        const wanted = ahead ? forward(all, top, height, step) : backward(all, top, height, step);
        if (!axis.sideways && Math.abs(wanted - (ahead ? top + step : top - step)) < 0.5) {
            return;
        }
        event.preventDefault();
        axis.scrollTo(Math.max(0, Math.min(axis.range(), wanted)), "instant");
    });
}

// Tells of every move of the view whether it showed the way it went: a move of up to about a
// screen that the reader made (whatever made it: a key, the wheel, the scroll bar's track or
// arrows, a drag) shows all it passes; a longer one, or one the reader did not make (a link
// followed, the document's own layout moving it), shows only where it lands. `take()` answers
// "read" or "jump" for the moves since it was last asked, "jump" when there was none.
function watchMoves() {
    // A new document starts at its top.
    let offset = 0;
    // The reader's inputs since the last move, with the time of the latest; and whether a button
    // or a finger is held down (on the scroll bar, say): a drag is one move from where the view
    // was as it went down, or where the hand last rested, to where it rests or lets go.
    let inputs = 0;
    let lastInput = -Infinity;
    let held = false;
    let heldFrom = 0;
    let dragged = false;
    let moved = false;
    let beyond = false;
    // A hand that rests a second in a drag reads what it came to, and the drag goes on from there:
    // a drag a screen at a time counts every screen as it goes. The rest is counted in frames as
    // well, so that a page drawn slowly does not take a hand on its way for one at rest.
    const rest = { ms: 1000, frames: 60 };
    let stillSince = 0;
    let stillFrames = 0;
    let counting = false;

    function resting() {
        return performance.now() - stillSince >= rest.ms && stillFrames >= rest.frames;
    }
    function countStillFrames() {
        if (counting) {
            return;
        }
        counting = true;
        requestAnimationFrame(function frame() {
            stillFrames++;
            counting = held && dragged && !resting();
            if (counting) {
                requestAnimationFrame(frame);
            }
        });
    }

    function input() {
        inputs++;
        lastInput = performance.now();
    }
    // The drag since it was taken, or last rested, is one move.
    function piece() {
        if (dragged && Math.abs(blockAxis().offset() - heldFrom) > viewLength() * 1.25) {
            beyond = true;
        }
        heldFrom = blockAxis().offset();
        dragged = false;
    }
    function letGo() {
        piece();
        held = false;
    }
    for (const type of ["keydown", "wheel", "touchstart", "touchmove"]) {
        window.addEventListener(type, input, { capture: true, passive: true });
    }
    window.addEventListener("pointerdown", () => {
        held = true;
        dragged = false;
        heldFrom = blockAxis().offset();
        input();
    }, true);
    // Keys and the wheel are no drag: a hold whose end went unseen ends with them.
    for (const type of ["pointerup", "pointercancel", "touchend", "touchcancel", "keydown", "wheel"]) {
        window.addEventListener(type, letGo, true);
    }

    window.addEventListener("scroll", () => {
        const axis = blockAxis();
        const now = axis.offset();
        const distance = Math.abs(now - offset);
        offset = now;
        moved = true;
        if (held) {
            dragged = true;
            stillSince = performance.now();
            stillFrames = 0;
            countStillFrames();
            inputs = 0;
            return;
        }
        // Inputs in quick succession can move the view before it reports: each may take a screen.
        const recent = performance.now() - lastInput < 500 ? inputs : 0;
        const steps = Math.max(1, recent);
        if (!recent || distance > viewLength() * 1.25 * steps) {
            beyond = true;
        }
        inputs = 0;
    }, { passive: true });

    return {
        // The view has moved beyond a screen, or by no move of the reader's, since last asked; or a
        // drag moves it, to be judged as it rests or lets go.
        jumped: () => beyond || (held && dragged),
        dragging: () => held && dragged && !resting(),
        take() {
            if (held) {
                piece();
            }
            const how = beyond || !moved ? "jump" : "read";
            beyond = false;
            moved = false;
            return how;
        },
    };
}

// Keeps the view's size in pixels, without its scroll bars, in --view-width and --view-height on the
// root, as plain numbers: the reader's rules scale a page laid out at its author's size by them,
// whole into one view.
function measureView() {
    function measure() {
        const root = document.documentElement;
        // Set only when it changes: the root's box grows as the book arrives, and each setting
        // styles the whole document again.
        for (const [name, value] of [["--view-width", root.clientWidth], ["--view-height", root.clientHeight]]) {
            if (root.style.getPropertyValue(name) !== String(value)) {
                root.style.setProperty(name, String(value));
            }
        }
    }

    function start() {
        if (!document.documentElement) {
            return false;
        }
        measure();
        // The root's box changes with the window and as a scroll bar comes or goes. Measured in the
        // next frame: a page scaled anew can change the root's box again.
        new ResizeObserver(() => requestAnimationFrame(measure)).observe(document.documentElement);
        window.addEventListener("resize", measure);
        return true;
    }

    if (!start()) {
        const observer = new MutationObserver(() => {
            if (start()) {
                observer.disconnect();
            }
        });
        observer.observe(document, { childList: true });
    }
}

// Entry point, at the creation of every document: page reports through the "progress" object
// of the web channel, the chapters from its "chapters" object where there is one, and the text
// around the view to its "text" object where there is one.
function startPage(attribute) {
    const places = new BookPlaces(attribute);
    measureView();
    turnPagesSideways();
    turnWholePages();
    holdEnds();
    // Before the page reports, which take its verdict on each move.
    const moves = watchMoves();
    new QWebChannel(qt.webChannelTransport, (channel) => {
        const progress = channel.objects.progress;
        reportPlaces(places, moves, (how, fraction, end) => {
            progress.postMessage(how);
            if (end !== null) {
                progress.postMessage({ end: end });
            }
            progress.postMessage(fraction);
        });
        if (attribute && channel.objects.chapters) {
            fillChapters(places, channel.objects.chapters);
        }
        if (channel.objects.text) {
            offerText(attribute, channel.objects.text);
        }
    });
}

// Entry point: scrolls to the share `target` and answers the share reached, or null while it
// cannot be reached yet. The bookmark's chapter is laid out only once the view is at it, which
// can move the place within it: unless `final`, the restore has landed only when the place
// holds still, and waits for the book's style sheets (a sheet that never arrives holds it up
// until then).
function restoreScroll(target, attribute, final) {
    if (!document.documentElement || (!final && !styled())) {
        return null;
    }
    const places = new BookPlaces(attribute);
    if (places.chapters().length) {
        const offset = places.place(target);
        if (offset === null) {
            return null;
        }
        if (loading() && scrollRange() < offset) {
            return null;
        }
        const moving = Math.abs(viewOffset() - offset) >= 1;
        scrollToOffset(offset);
        if (!final && moving) {
            return null;
        }
        return places.partial();
    }
    if (loading()) {
        return null;
    }
    // Rounded up, as in a book of chapters: a pixel short would report the page before. Landed
    // only once the place holds still, as there: a layout still settling moves the range under it.
    const offset = Math.ceil(scrollRange() * target);
    const moving = Math.abs(viewOffset() - offset) >= 1;
    scrollToOffset(offset);
    if (!final && moving) {
        return null;
    }
    const range = scrollRange();
    return range <= 0 ? 1 : viewOffset() / range;
}

// Entry point: the view's share, moving nothing.
function probeFraction(attribute) {
    return new BookPlaces(attribute).fraction();
}

// Whether a text node is shown as text: not in a script, a style, a title or a ruby's reading.
function shownText(node) {
    for (let element = node.parentElement; element; element = element.parentElement) {
        if (/^(SCRIPT|STYLE|NOSCRIPT|TEMPLATE|TITLE|RT|RP)$/.test(element.tagName)) {
            return false;
        }
    }
    return true;
}

// Whether a text node is shown as text and takes room on the page (not in a hidden element).
function visibleText(node) {
    return shownText(node) && node.parentElement.getClientRects().length > 0;
}

// The box of the character of the text node `node` at `i`, or of the first after it that is not
// white space (white space at the end of a line may have none); null without one.
function characterBox(node, i, range = document.createRange()) {
    const value = node.nodeValue;
    while (i + 1 < value.length && /\s/.test(value[i])) {
        i++;
    }
    range.setStart(node, i);
    range.setEnd(node, Math.min(value.length, i + 1));
    const boxes = range.getClientRects();
    return boxes.length ? boxes[boxes.length - 1] : null;
}

// Whether a box lies wholly past the view's start edge (the top, or the right or left edge in
// vertical writing), half a pixel spared.
function pastStartEdge(mode) {
    const width = document.documentElement.clientWidth;
    return mode === "vertical-rl" || mode === "sideways-rl" ? (box) => box.right <= width + 0.5
        : mode === "vertical-lr" || mode === "sideways-lr" ? (box) => box.left >= -0.5
        : (box) => box.top >= -0.5;
}

// The first text of the first line wholly in view: its text node and the index of its first
// character there. A line cut by the view's start edge is left out with all before it. Null
// without any text in view or after it.
function firstInView(attribute) {
    if (!document.body) {
        return null;
    }
    const root = document.documentElement;
    const mode = writingMode();
    const width = root.clientWidth;
    const height = root.clientHeight;
    const inView = pastStartEdge(mode);
    const range = document.createRange();

    // The text at the start edge is where the walk begins; without any there (a picture, a
    // margin), the view's chapter, else the document.
    let origin = null;
    for (const along of [0.5, 0.25, 0.75, 0.1, 0.9]) {
        const point = mode === "vertical-rl" || mode === "sideways-rl" ? [width - 2, height * along]
            : mode === "vertical-lr" || mode === "sideways-lr" ? [2, height * along]
            : [width * along, 2];
        const caret = document.caretRangeFromPoint(point[0], point[1]);
        if (caret && caret.startContainer.nodeType === Node.TEXT_NODE) {
            origin = caret.startContainer;
            break;
        }
    }
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    let node = origin;
    if (!origin) {
        let start = document.body;
        for (const chapter of new BookPlaces(attribute).chapters()) {
            if (chapter.firstChild && inView(chapter.getBoundingClientRect())) {
                break;
            }
            start = chapter;
        }
        walker.currentNode = start;
        node = walker.nextNode();
    } else {
        walker.currentNode = origin;
    }

    for (let budget = 20000; node && budget > 0; node = walker.nextNode(), budget--) {
        const value = node.nodeValue;
        if (!/\S/.test(value) || !shownText(node)) {
            continue;
        }
        const last = characterBox(node, value.trimEnd().length - 1, range);
        if (!last || !inView(last)) {
            continue;
        }
        // The first character whose line is wholly in view: lines follow one another along the
        // block axis, so the characters past the edge are the last ones of the node.
        let low = 0;
        let high = value.length - 1;
        while (low < high) {
            const middle = (low + high) >> 1;
            const at = characterBox(node, middle, range);
            if (at && inView(at)) {
                high = middle;
            } else {
                low = middle + 1;
            }
        }
        return { node: node, index: low };
    }
    return null;
}

// Entry point: what begins the screen, for listening to start there: the view's share and the text
// from the first line wholly in view on, about `enough` characters of it. Null while there is no
// place to tell.
function screenStart(attribute, enough) {
    const share = new BookPlaces(attribute).fraction();
    if (share === null || !document.body) {
        return null;
    }
    const first = firstInView(attribute);
    let text = "";
    if (first) {
        text = first.node.nodeValue.slice(first.index);
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        walker.currentNode = first.node;
        for (let node = walker.nextNode(), budget = 20000; node && budget > 0 && text.length < enough;
            node = walker.nextNode(), budget--) {
            if (/\S/.test(node.nodeValue) && shownText(node)) {
                text += " " + node.nodeValue;
            }
        }
    }
    return { share: Math.min(1, Math.max(0, share)), text: text.slice(0, enough) };
}

// The text of the document around `first` (a text node and an index in it) as assistive
// technology reads it: up to `before` characters of text before it and `after` from it, white space
// as it is shown (a run of it one space), a line break between blocks. `pieces` are the text nodes
// it takes, each with where its text begins and the index in the node of each of its characters;
// `fromStart` and `toEnd` say whether it reaches the document's start and its end.
function textAround(first, before, after) {
    // The text nodes and the part of each that the text takes, in order.
    const parts = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const firstFrom = Math.max(0, first.index - before);
    parts.push({ node: first.node, from: firstFrom, to: Math.min(first.node.nodeValue.length, first.index + after) });
    let room = before - (first.index - firstFrom);
    walker.currentNode = first.node;
    let node = walker.previousNode();
    for (let budget = 20000; node && room > 0 && budget > 0; node = walker.previousNode(), budget--) {
        if (visibleText(node)) {
            const length = node.nodeValue.length;
            parts.unshift({ node: node, from: Math.max(0, length - room), to: length });
            room -= length;
        }
    }
    room = after - (parts[parts.length - 1].to - first.index);
    const fromStart = first.index <= before && !node;
    walker.currentNode = first.node;
    node = walker.nextNode();
    for (let budget = 20000; node && room > 0 && budget > 0; node = walker.nextNode(), budget--) {
        if (visibleText(node)) {
            const length = node.nodeValue.length;
            parts.push({ node: node, from: 0, to: Math.min(length, room) });
            room -= length;
        }
    }

    // The block each part is shown in: the nearest element that is not laid out in a line.
    const blocks = new Map();
    function blockOf(node) {
        let element = node.parentElement;
        while (element && element !== document.body) {
            if (!blocks.has(element)) {
                blocks.set(element, !/^(inline|contents|ruby)/.test(getComputedStyle(element).display));
            }
            if (blocks.get(element)) {
                return element;
            }
            element = element.parentElement;
        }
        return document.body;
    }

    const toEnd = parts[parts.length - 1].to === parts[parts.length - 1].node.nodeValue.length && !node;
    let text = "";
    let block = null;
    // Each part's text node, where its text begins in `text`, and the index in the node of each of
    // its characters there.
    const pieces = [];
    for (const part of parts) {
        const value = part.node.nodeValue;
        const own = blockOf(part.node);
        if (own !== block && text !== "") {
            // A space that ends a block stands for its break.
            text = text.endsWith(" ") ? text.slice(0, -1) + "\n" : text + "\n";
        }
        block = own;
        const piece = { node: part.node, start: text.length, index: [] };
        for (let i = part.from; i < part.to; i++) {
            if (/\s/.test(value[i])) {
                if (text === "" || / $|\n$/.test(text)) {
                    continue;
                }
                text += " ";
            } else {
                text += value[i];
            }
            piece.index.push(i);
        }
        pieces.push(piece);
    }
    return { text: text, pieces: pieces, fromStart: fromStart, toEnd: toEnd };
}

// Where in `shown` (what textAround() took) the character at `place` (a text node and an index in
// it) is, or the first after it there; null where it is not there.
function offsetIn(shown, place) {
    for (const piece of shown.pieces) {
        if (piece.node === place.node) {
            const k = piece.index.findIndex((i) => i >= place.index);
            return k < 0 ? null : piece.start + k;
        }
    }
    return null;
}

// The lines `shown` is shown in, in order along the book: where each begins in its text and its
// box in the view.
function linesOf(shown) {
    const text = shown.text;
    const pieces = shown.pieces;
    // Lines: along each piece, a character past the middle of its line's box across the block
    // axis begins the next line.
    const mode = writingMode();
    const across = mode === "vertical-rl" || mode === "sideways-rl"
        ? (box) => ({ at: -box.right, size: box.width })
        : mode === "vertical-lr" || mode === "sideways-lr" ? (box) => ({ at: box.left, size: box.width })
        : (box) => ({ at: box.top, size: box.height });
    const range = document.createRange();
    const lines = [];
    let line = null;
    function extend(piece, from, to) {
        range.setStart(piece.node, piece.index[from]);
        range.setEnd(piece.node, piece.index[to] + 1);
        const box = range.getBoundingClientRect();
        const seen = line.box;
        line.box = seen === null ? box : {
            left: Math.min(seen.left, box.left), top: Math.min(seen.top, box.top),
            right: Math.max(seen.right, box.right), bottom: Math.max(seen.bottom, box.bottom),
        };
    }
    let lastBlockStart = -1;
    for (const piece of pieces) {
        const count = piece.index.length;
        let from = 0;
        while (from < count) {
            const box = characterBox(piece.node, piece.index[from], range);
            if (!box) {
                break;
            }
            const place = across(box);
            const blockStart = text.lastIndexOf("\n", piece.start + from - 1);
            if (!line || blockStart !== lastBlockStart || place.at >= line.at + line.size / 2) {
                line = { start: piece.start + from, at: place.at, size: place.size, box: null };
                lines.push(line);
                lastBlockStart = blockStart;
            }
            // The last character on this line.
            let low = from;
            let high = count - 1;
            while (low < high) {
                const middle = (low + high + 1) >> 1;
                const at = characterBox(piece.node, piece.index[middle], range);
                if (at && across(at).at < line.at + line.size / 2) {
                    low = middle;
                } else {
                    high = middle - 1;
                }
            }
            // The space a line breaks at ends it.
            if (low + 1 < count && text[piece.start + low + 1] === " ") {
                low++;
            }
            extend(piece, from, low);
            from = low + 1;
            if (from < count) {
                line = null;
            }
        }
    }

    return lines;
}

// The text node and index in it of the character at `offset` in `shown`; null without one.
function placeIn(shown, offset) {
    for (let k = shown.pieces.length - 1; k >= 0; k--) {
        const piece = shown.pieces[k];
        if (piece.start <= offset && piece.index.length) {
            return { node: piece.node, index: piece.index[Math.min(piece.index.length - 1, offset - piece.start)] };
        }
    }
    return null;
}

// Offers the text around the view to `sink` (the "text" object of the web channel) while it wants
// it, afresh once the view or the document holds still after a change, and brings the line of the
// text a screen reader reads from to the view's start edge.
function offerText(attribute, sink) {
    // About a screen or two back, and several ahead for reading on.
    const before = 2000;
    const ahead = 16000;
    // The text is taken afresh only when the document's text changed or the view comes near its
    // ends: offsets a screen reader holds stay good while the reader moves within it.
    const margin = 1000;
    let shown = null;
    let dirty = true;
    let pending = false;
    let sent = "";

    function build() {
        pending = false;
        if (!sink.wanted || !document.body) {
            return;
        }
        const first = firstInView(attribute);
        let caret = first && shown && !dirty ? offsetIn(shown, first) : null;
        if (first && (caret === null || (caret < margin && !shown.fromStart)
            || (caret > shown.text.length - margin && !shown.toEnd))) {
            shown = textAround(first, before, ahead);
            caret = offsetIn(shown, first);
        }
        dirty = false;
        // Past the last text, the view is at the end of what there is.
        if (!first && shown) {
            caret = shown.text.length;
        }
        const lines = [];
        for (const line of shown ? linesOf(shown) : []) {
            const box = line.box || { left: 0, top: 0, right: 0, bottom: 0 };
            lines.push(line.start, box.left, box.top, box.right - box.left, box.bottom - box.top);
        }
        const offer = { text: shown ? shown.text : "", caret: caret ?? 0, lines: lines };
        const key = JSON.stringify(offer);
        if (key !== sent) {
            sent = key;
            sink.show(offer);
        }
    }
    function changed() {
        if (!pending && sink.wanted) {
            pending = true;
            after(150, build);
        }
    }

    sink.readRequested.connect((offset) => {
        const place = shown && placeIn(shown, offset);
        if (!place) {
            return;
        }
        const box = characterBox(place.node, place.index);
        if (!box) {
            return;
        }
        const axis = blockAxis();
        const mode = writingMode();
        const distance = mode === "vertical-rl" || mode === "sideways-rl"
            ? document.documentElement.clientWidth - box.right
            : mode === "vertical-lr" || mode === "sideways-lr" ? box.left : box.top;
        axis.scrollTo(Math.min(axis.range(), Math.max(0, axis.offset() + Math.floor(distance))));
    });
    sink.wantedChanged.connect(changed);
    window.addEventListener("scroll", changed, { passive: true });
    window.addEventListener("resize", changed);
    window.addEventListener("load", changed);
    document.addEventListener("load", changed, true);
    const sized = new ResizeObserver(changed);
    const edited = new MutationObserver(() => {
        dirty = true;
        changed();
    });
    function watch() {
        if (document.body) {
            sized.observe(document.body);
            edited.observe(document.body, { childList: true, subtree: true, characterData: true });
        }
        changed();
    }
    if (loading()) {
        document.addEventListener("DOMContentLoaded", watch);
    } else {
        watch();
    }
}

// Entry point: sets the text size and keeps the view at the same place: the same share of the
// book where it is laid out in chapters, else the same fraction of the scroll range (the top
// for a document that fits the window).
function setTextSize(size, attribute) {
    const places = new BookPlaces(attribute);
    const share = places.chapters().length ? places.partial() : null;
    const range = scrollRange();
    const fraction = range > 0 ? viewOffset() / range : 0;
    document.documentElement.style.setProperty("--reader-size", size);
    if (share !== null) {
        let offset = places.place(share);
        if (offset === null && !loading()) {
            offset = scrollRange();
        }
        if (offset !== null) {
            scrollToOffset(offset);
        }
        return;
    }
    scrollToOffset(scrollRange() * fraction);
}

// Entry point: brings the chapter `spine` into view, or the element named `fragment` after its
// marker (the first of that name when there is none after it, as an id can repeat across
// chapters).
function jumpToChapter(spine, fragment) {
    let marker = null;
    for (const candidate of document.querySelectorAll("[data-spine]")) {
        if (candidate.dataset.spine === spine) {
            marker = candidate;
            break;
        }
    }
    let target = marker;
    if (fragment !== "") {
        const hits = [];
        for (const element of document.querySelectorAll("[id], a[name]")) {
            const key = element.id !== "" ? element.id : element.getAttribute("name");
            if (key === fragment) {
                hits.push(element);
            }
        }
        let after = null;
        if (marker) {
            after = hits.find((hit) => marker.compareDocumentPosition(hit) & Node.DOCUMENT_POSITION_FOLLOWING);
        }
        target = after || hits[0] || marker;
    }
    if (target) {
        holdInView(target);
    }
}

// Brings `target` into view and keeps it there while the document around it changes size (the
// chapters before it arriving, their pictures loading), until the reader moves or jumps again.
function holdInView(target) {
    hold(() => target.scrollIntoView());
}

// Home and End go to the start and the end of the book, along it in a book written vertically,
// and hold the view there while the chapters there take their real size (they are laid out only
// once in view, and would leave the view inside the last one), until the reader moves or jumps
// again. A key meant for a field the book holds stays its own.
function holdEnds() {
    window.addEventListener("keydown", (event) => {
        const target = event.target;
        if ((event.key !== "Home" && event.key !== "End") || event.defaultPrevented || event.altKey
            || event.metaKey || event.shiftKey || target.isContentEditable
            || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName || "")) {
            return;
        }
        event.preventDefault();
        const end = event.key === "End";
        hold(() => {
            const axis = blockAxis();
            axis.scrollTo(end ? axis.range() : 0);
        });
    });
}

// Moves the view by `go` now and again whenever the document changes size, until the reader moves
// or another hold begins. The body's chapters are watched as well as the body: in a book written
// vertically they grow sideways past it.
function hold(go) {
    const release = "tomelio-release-hold";
    window.dispatchEvent(new Event(release));
    const body = document.body;
    const keep = new ResizeObserver(go);
    const inputs = ["keydown", "wheel", "pointerdown", "touchstart"];
    function stop() {
        keep.disconnect();
        for (const type of inputs) {
            window.removeEventListener(type, stop, true);
        }
        window.removeEventListener(release, stop);
    }
    for (const type of inputs) {
        window.addEventListener(type, stop, true);
    }
    window.addEventListener(release, stop);
    go();
    if (body) {
        keep.observe(body);
        for (const chapter of body.children) {
            keep.observe(chapter);
        }
    }
}

// Entry point: sets the colour scheme on the root element as soon as there is one, above the
// document's own "light dark", so the reader's colours follow the chosen appearance.
function setColorScheme(scheme) {
    function apply() {
        const root = document.documentElement;
        if (!root) {
            return false;
        }
        root.style.setProperty("color-scheme", scheme, "important");
        return true;
    }

    if (!apply()) {
        const observer = new MutationObserver(() => {
            if (apply()) {
                observer.disconnect();
            }
        });
        observer.observe(document, { childList: true });
    }
}
