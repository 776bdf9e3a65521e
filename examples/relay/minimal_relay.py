#!/usr/bin/env python3
"""A relay written from the guide's "Relay interface" section alone, with
Python's standard library only: room creation over HTTPS and the rooms'
websockets over TLS on one port (the websocket framing of RFC 6455 by hand,
as far as a relay needs it).

    minimal_relay.py --cert FILE --key FILE [--listen ADDRESS] [--port N] [--api-key KEY]

Prints "listening on ADDRESS:PORT" once it accepts connections (port 0, the
default, lets the system pick one) and serves until it is stopped. Rooms
live in memory; a room is forgotten once its party list has gone out and
every member has left.
"""
import argparse
import asyncio
import base64
import hashlib
import hmac
import http
import secrets
import ssl

MAX_PARTIES = 8192
MAX_MESSAGE = 4 * 1024 * 1024
RELAY_ID = 0xFFFF
WEBSOCKET_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
CLOSE, PING, PONG, BINARY = 0x8, 0x9, 0xA, 0x2


# --- Relay frames


def varint(value):
    """One byte up to 251; else a marker 0xFC to 0xFF and 1 to 4 little-endian bytes, the fewest that hold it."""
    if value <= 251:
        return bytes([value])
    size = (value.bit_length() + 7) // 8
    return bytes([0xFB + size]) + value.to_bytes(size, "little")


def relay_frame(sender, recipient, payload):
    return b"\x01" + sender.to_bytes(2, "little") + recipient.to_bytes(2, "little") + varint(len(payload)) + payload


def error_frame(text):
    data = text.encode()
    return b"\x00" + varint(len(data)) + data


def party_list(keys):
    """The party list's payload: the count, then each member's relay id and key, ids ascending."""
    return varint(len(keys)) + b"".join(rid.to_bytes(2, "little") + keys[rid] for rid in sorted(keys))


# --- Websocket framing (server side)


def ws_frame(opcode, payload):
    """One unfragmented, unmasked frame."""
    n = len(payload)
    if n < 126:
        length = bytes([n])
    elif n < 65536:
        length = bytes([126]) + n.to_bytes(2, "big")
    else:
        length = bytes([127]) + n.to_bytes(8, "big")
    return bytes([0x80 | opcode]) + length + payload


async def read_frame(reader):
    """One frame from a client: (final, opcode, unmasked payload)."""
    first, second = await reader.readexactly(2)
    length = second & 0x7F
    if length >= 126:
        length = int.from_bytes(await reader.readexactly(2 if length == 126 else 8), "big")
    if not second & 0x80 or length > MAX_MESSAGE:
        raise ConnectionError("an unmasked or oversized frame")
    mask = await reader.readexactly(4)
    data = await reader.readexactly(length)
    key = int.from_bytes((mask * (length // 4 + 1))[:length], "little")
    return first & 0x80, first & 0x0F, (int.from_bytes(data, "little") ^ key).to_bytes(length, "little")


async def read_message(reader, member):
    """The next data message as (opcode, bytes), pings answered; None at the client's close frame."""
    opcode, parts = None, []
    while True:
        final, op, data = await read_frame(reader)
        if op == CLOSE:
            return None
        if op == PING:
            member.send(ws_frame(PONG, data))
            continue
        if op == PONG:
            continue
        if op != 0:
            opcode, parts = op, []
        parts.append(data)
        if sum(map(len, parts)) > MAX_MESSAGE:
            raise ConnectionError("an oversized message")
        if final:
            return opcode, b"".join(parts)


def hex_bytes(text, size):
    """The bytes of exactly `size` bytes of hexadecimal digits (either case), or None."""
    try:
        data = bytes.fromhex(text)
    except ValueError:
        return None
    return data if len(data) == size and text.isascii() and text.isalnum() else None


def http_response(status, body):
    text = body.encode()
    head = (f"HTTP/1.1 {status} {http.HTTPStatus(status).phrase}\r\nContent-Type: text/plain\r\n"
            f"Content-Length: {len(text)}\r\nConnection: close\r\n\r\n")
    return head.encode() + text


# --- Rooms


class Member:
    """One connection of a room. Everything written to it goes through its queue, so that the relay keeps
    reading from every member while frames wait to be written to others."""

    def __init__(self, writer, relay_id, key):
        self.writer, self.relay_id, self.key = writer, relay_id, key
        self.queue = asyncio.Queue()

    def send(self, data):
        self.queue.put_nowait(data)

    async def write_all(self):
        try:
            while (data := await self.queue.get()) is not None:
                self.writer.write(data)
                await self.writer.drain()
        except ConnectionError:
            pass


class Room:
    def __init__(self, n):
        self.n, self.members, self.next_id, self.complete = n, {}, 1, False


class Relay:
    def __init__(self, api_key):
        self.api_key, self.rooms = api_key, {}

    async def serve(self, reader, writer):
        try:
            head = (await reader.readuntil(b"\r\n\r\n")).decode("latin-1").split("\r\n")
            method, target, _ = head[0].split(" ", 2)
            headers = {name.strip().lower(): value.strip() for name, _, value in
                       (line.partition(":") for line in head[1:] if line)}
            if target.startswith("/create_room/"):
                writer.write(http_response(*self.create_room(method, target, headers)))
            elif target.startswith("/join_room/"):
                await self.join(target, headers, reader, writer)
            else:
                writer.write(http_response(404, "not found"))
            await writer.drain()
        except (ConnectionError, ValueError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ssl.SSLError):
            pass
        finally:
            writer.close()

    def create_room(self, method, target, headers):
        if method != "GET":
            return 405, "method not allowed"
        # An empty key arrives as "Bearer " and reads as "Bearer" once the header value is trimmed.
        expected = f"Bearer {self.api_key}".strip().encode()
        if self.api_key is not None and not hmac.compare_digest(headers.get("authorization", "").encode(), expected):
            return 401, "invalid API key"
        n = target[len("/create_room/"):]
        if not (n.isascii() and n.isdigit() and 1 <= int(n) <= MAX_PARTIES):
            return 400, "invalid number of parties"
        room_id = secrets.token_hex(16)
        self.rooms[room_id] = Room(int(n))
        return 200, room_id

    async def join(self, target, headers, reader, writer):
        # /join_room/{room id}/{key}?op=..&s=..&t=..&n=..&v=.. (the query is not needed here)
        parts = target.split("?", 1)[0].split("/")
        if len(parts) != 4 or hex_bytes(parts[2], 16) is None or hex_bytes(parts[3], 32) is None:
            writer.write(http_response(400, "not a join address"))
            return
        room_id, key = parts[2].lower(), hex_bytes(parts[3], 32)
        room = self.rooms.get(room_id)
        if room is None:
            writer.write(http_response(404, "unknown room"))
            return
        if room.complete or len(room.members) >= room.n:
            writer.write(http_response(409, "the room is full"))
            return
        if any(m.key == key for m in room.members.values()):
            writer.write(http_response(409, "this key has already joined the room"))
            return
        if headers.get("upgrade", "").lower() != "websocket" or "sec-websocket-key" not in headers:
            writer.write(http_response(400, "not a websocket request"))
            return
        accept = base64.b64encode(hashlib.sha1(headers["sec-websocket-key"].encode() + WEBSOCKET_GUID).digest())
        writer.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        member = Member(writer, room.next_id, key)
        room.next_id += 1
        room.members[member.relay_id] = member
        writing = asyncio.create_task(member.write_all())
        if len(room.members) == room.n:
            room.complete = True
            payload = party_list({rid: m.key for rid, m in room.members.items()})
            for rid, m in room.members.items():
                m.send(ws_frame(BINARY, relay_frame(RELAY_ID, rid, payload)))
        try:
            await self.forward(room, member, reader)
        finally:
            del room.members[member.relay_id]
            if room.complete and not room.members:
                del self.rooms[room_id]
            member.send(None)
            await writing

    async def forward(self, room, member, reader):
        while (message := await read_message(reader, member)) is not None:
            opcode, frame = message
            if opcode != BINARY:
                continue
            if len(frame) < 5 or frame[0] != 1:
                member.send(ws_frame(BINARY, error_frame("only relay frames are relayed")))
                continue
            sender, recipient = int.from_bytes(frame[1:3], "little"), int.from_bytes(frame[3:5], "little")
            if not room.complete or sender != member.relay_id:
                member.send(ws_frame(BINARY, error_frame(f"frame refused: from {sender}, relay id {member.relay_id}")))
            elif recipient in room.members and recipient != sender:
                room.members[recipient].send(ws_frame(BINARY, frame))
            elif recipient == sender or not 0 < recipient < room.next_id:
                member.send(ws_frame(BINARY, error_frame(f"unknown recipient {recipient}")))
            # else: the recipient has left; the frame is dropped
        # The member's close frame: answered with ours, after everything queued for it.
        member.send(ws_frame(CLOSE, (1000).to_bytes(2, "big")))


async def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cert", required=True, help="PEM certificate chain")
    parser.add_argument("--key", required=True, help="PEM private key")
    parser.add_argument("--listen", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--api-key", help="room creation then needs 'Authorization: Bearer KEY'")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["http/1.1"])
    relay = Relay(args.api_key)
    server = await asyncio.start_server(relay.serve, args.listen, args.port, ssl=context, ssl_handshake_timeout=30)
    host, port = server.sockets[0].getsockname()[:2]
    print(f"listening on {host}:{port}", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
