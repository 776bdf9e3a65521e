"""A TCP proxy on loopback that delays every chunk, in both directions, by a
fixed one-way delay (half the round trip it simulates).

Each direction keeps its order: a chunk read at time t is written at
t + delay, after every chunk read before it. An end of stream (FIN) is passed
on the same way, as a half close, so a closing handshake through the proxy
costs what it would cost over a slow link. A reset or an error on either side
ends both.
"""
import asyncio
import collections
import contextlib
import socket


class _Pipe:
    """One direction: reads from `reader`, writes to `writer` after `delay` s."""

    def __init__(self, reader, writer, delay):
        self.reader = reader
        self.writer = writer
        self.delay = delay
        self.queue = collections.deque()
        self.ready = asyncio.Event()

    async def pump_in(self):
        loop = asyncio.get_running_loop()
        try:
            while True:
                data = await self.reader.read(65536)
                self.queue.append((loop.time() + self.delay, data or None))
                self.ready.set()
                if not data:
                    return
        except (ConnectionError, OSError):
            self.queue.append((loop.time() + self.delay, None))
            self.ready.set()

    async def pump_out(self):
        loop = asyncio.get_running_loop()
        while True:
            while not self.queue:
                self.ready.clear()
                await self.ready.wait()
            due, data = self.queue.popleft()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                with contextlib.suppress(ConnectionError, OSError, RuntimeError):
                    if self.writer.can_write_eof():
                        self.writer.write_eof()
                return
            try:
                self.writer.write(data)
                await self.writer.drain()
            except (ConnectionError, OSError):
                return


class DelayProxy:
    """Listens on 127.0.0.1 (an ephemeral port) and forwards to target_host:target_port."""

    def __init__(self, target_host, target_port, one_way_delay):
        self.target = (target_host, target_port)
        self.delay = one_way_delay
        self.server = None
        self.port = None
        self.tasks = set()

    async def start(self):
        self.server = await asyncio.start_server(self._serve, "127.0.0.1", 0)
        self.port = self.server.sockets[0].getsockname()[1]
        return self

    async def _serve(self, client_reader, client_writer):
        task = asyncio.current_task()
        self.tasks.add(task)
        upstream_writer = None
        try:
            upstream_reader, upstream_writer = await asyncio.open_connection(*self.target)
            for w in (client_writer, upstream_writer):
                sock = w.get_extra_info("socket")
                if sock is not None:
                    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            up = _Pipe(client_reader, upstream_writer, self.delay)
            down = _Pipe(upstream_reader, client_writer, self.delay)
            await asyncio.gather(up.pump_in(), up.pump_out(), down.pump_in(), down.pump_out())
        except (ConnectionError, OSError, asyncio.CancelledError):
            pass
        finally:
            for w in (client_writer, upstream_writer):
                if w is not None:
                    w.close()
            self.tasks.discard(task)

    async def close(self):
        self.server.close()
        for task in list(self.tasks):
            task.cancel()
        await asyncio.gather(*self.tasks, return_exceptions=True)
        await self.server.wait_closed()
