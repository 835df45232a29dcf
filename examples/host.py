#!/usr/bin/env python3
"""A small host for vozeraz, standard library only.

Starts vozeraz, shows PARTIAL lines in place on a terminal and SEGMENT lines as they come with
the time they came, writes "stop" on Ctrl-C and prints the FINAL text.

With --json it reads vozeraz's JSON events instead: each segment shows where its speech lies in
the session (seconds since READY), and the words the recogniser was unsure of (confidence under
0.5) are marked.

usage: examples/host.py [--vozeraz PATH] [--json] [LOCALE [IDLE_SECONDS [MODE]]]
   eg: examples/host.py --vozeraz build-demo/vozeraz --json en-US 2 both
"""
import argparse
import asyncio
import json
import signal
import sys
import time

UNSURE = 0.5  # words under this confidence are marked


def clear_partial(shown):
    if shown:
        print("\r\033[K", end="", flush=True)
    return False


def heading(label, text):
    return f"{label}: {text}" if label else text


def shown_segment(segment):
    """A segment event as one line: its time span, its label and text, its unsure words."""
    line = f"[{segment['start']:7.2f}–{segment['end']:7.2f} s] {heading(segment['label'], segment['text'])}"
    unsure = [f"{w['word']} ({w['confidence']:.2f})" for w in segment["words"] if w["confidence"] < UNSURE]
    if unsure:
        line += "\n    unsure: " + ", ".join(unsure)
    return line


def event_of(line, use_json):
    """The event of one line of output: (kind, event), kind in upper case as the text form has it."""
    if not use_json:
        kind, _, rest = line.partition(" ")
        return kind, rest
    try:
        event = json.loads(line)
    except json.JSONDecodeError:
        return "ERROR", {"message": "not a JSON event: " + line}
    return event.get("event", "").upper(), event


async def run(vozeraz, arguments, use_json=False):
    # A session of its own, so that Ctrl-C reaches this host only: the host ends the dictation
    # by writing "stop", and vozeraz still writes the FINAL line.
    process = await asyncio.create_subprocess_exec(
        vozeraz, *(["--json"] if use_json else []), *arguments, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
        start_new_session=True)

    stop_requested = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGINT, stop_requested.set)

    async def stop_on_request():
        await stop_requested.wait()
        process.stdin.write(b"stop\n")
        await process.stdin.drain()
        process.stdin.close()

    stopper = asyncio.create_task(stop_on_request())
    in_place = sys.stdout.isatty()
    partial_shown = False
    final_text = None
    async for raw in process.stdout:
        line = raw.decode("utf-8", "replace").rstrip("\n")
        kind, event = event_of(line, use_json)
        if kind == "PARTIAL":
            # With no text, the utterance under way came to nothing (a sound that is no speech).
            words = event["text"] if use_json else event.partition(": ")[2] if ": " in event else event
            if not words:
                partial_shown = clear_partial(partial_shown)
            elif in_place:
                text = heading(event["label"], event["text"]) if use_json else event
                print("\r\033[K… " + text, end="", flush=True)
                partial_shown = True
        elif kind == "SEGMENT":
            partial_shown = clear_partial(partial_shown)
            shown = shown_segment(event) if use_json else f"[{time.strftime('%H:%M:%S')}] {event}"
            print(shown, flush=True)
        elif kind == "READY":
            print("listening; press Ctrl-C to stop", file=sys.stderr, flush=True)
        elif kind == "ERROR":
            partial_shown = clear_partial(partial_shown)
            print("vozeraz: " + (event["message"] if use_json else event), file=sys.stderr, flush=True)
        elif kind == "FINAL":
            partial_shown = clear_partial(partial_shown)
            final_text = "\n".join(shown_segment(s) for s in event["segments"]) if use_json else event
    status = await process.wait()
    stopper.cancel()
    if final_text is not None:
        print("final: " + (final_text or "(nothing more was said)"), flush=True)
    return status


def main():
    parser = argparse.ArgumentParser(description="Dictate with vozeraz and show its lines.")
    parser.add_argument("--vozeraz", default="vozeraz", help="the vozeraz program (default: on PATH)")
    parser.add_argument("--json", action="store_true", help="read JSON events: times and unsure words")
    parser.add_argument("arguments", nargs="*", help="LOCALE [IDLE_SECONDS [MODE]], passed to vozeraz")
    options = parser.parse_args()
    sys.exit(asyncio.run(run(options.vozeraz, options.arguments, options.json)))


if __name__ == "__main__":
    main()
