// An independent LiveKit client for the interoperability test: LiveKit's own Node.js SDK joins a
// room, publishes a tone, and reports on standard output, one JSON object a line, what it sees:
//   {"event":"connected","identity","room"}            joined
//   {"event":"published","sid"}                        its tone is published under this track sid
//   {"event":"participant","identity"}                 someone joined
//   {"event":"audio","identity","sid","frequency","rms"}  a second of a remote audio track, its
//                                                      frequency by zero crossings
//   {"event":"video","identity","sid","width","height","colours":[[r,g,b],...]}  a decoded frame,
//                                                      the colours at 1/8, 3/8, 5/8, 7/8 of its middle row
//   {"event":"left","identity"}                        someone left
//   {"event":"disconnected","reason"}                  the room ended for it
//   {"event":"error","message"}
// A line "leave" on standard input makes it leave; the end of standard input too.
//
//   node interop.mjs join <url> <token> <tone Hz>
//   node interop.mjs mint <api key> <secret> <identity> <room> <ttl s>  {"event":"token","token"} minted
//                                                      by LiveKit's server SDK

import { createInterface } from 'node:readline';

const say = (object) => process.stdout.write(JSON.stringify(object) + '\n');

async function mint([key, secret, identity, room, ttl]) {
  const { AccessToken } = await import('livekit-server-sdk');
  const token = new AccessToken(key, secret, { identity, ttl: Number(ttl) });
  token.addGrant({ roomJoin: true, room, canPublish: true, canSubscribe: true });
  say({ event: 'token', token: await token.toJwt() });
}

function frequencyOf(samples, rate) {
  let crossings = 0;
  for (let i = 1; i < samples.length; i++) if ((samples[i - 1] < 0) !== (samples[i] < 0)) crossings++;
  let energy = 0;
  for (const s of samples) energy += s * s;
  return { frequency: (crossings / 2) * (rate / samples.length), rms: Math.sqrt(energy / samples.length) / 32768 };
}

async function join([url, token, toneHz]) {
  const rtc = await import('@livekit/rtc-node');
  const { Room, RoomEvent, AudioSource, LocalAudioTrack, AudioFrame, TrackPublishOptions, TrackSource, AudioStream,
    VideoStream, TrackKind, VideoBufferType } = rtc;
  const room = new Room();
  let ending = false;

  room.on(RoomEvent.ParticipantConnected, (p) => say({ event: 'participant', identity: p.identity }));
  room.on(RoomEvent.ParticipantDisconnected, (p) => say({ event: 'left', identity: p.identity }));
  room.on(RoomEvent.Disconnected, (reason) => say({ event: 'disconnected', reason: String(reason) }));
  room.on(RoomEvent.TrackSubscribed, async (track, publication, participant) => {
    const who = { identity: participant.identity, sid: publication.sid };
    try {
      if (track.kind === TrackKind.KIND_AUDIO) {
        const rate = 48000;
        let kept = [];
        let skipped = 0;
        for await (const frame of new AudioStream(track, rate, 1)) {
          // Half a second to settle, then one second measured, again and again.
          if (skipped < rate / 2) { skipped += frame.samplesPerChannel; continue; }
          kept.push(...frame.data);
          if (kept.length >= rate) {
            say({ event: 'audio', ...who, ...frequencyOf(kept, rate) });
            kept = [];
            skipped = 0;
          }
          if (ending) break;
        }
      } else {
        let frames = 0;
        for await (const event of new VideoStream(track)) {
          if (++frames % 10 !== 0) continue;  // every tenth frame, past the first key frame's settling
          const rgba = event.frame.convert(VideoBufferType.RGBA);
          const { width, height } = rgba;
          const row = Math.floor(height / 2);
          const colours = [1, 3, 5, 7].map((eighth) => {
            const at = (row * width + Math.floor((eighth * width) / 8)) * 4;
            return [rgba.data[at], rgba.data[at + 1], rgba.data[at + 2]];
          });
          say({ event: 'video', ...who, width, height, colours });
          if (ending) break;
        }
      }
    } catch (error) {
      if (!ending) say({ event: 'error', message: String(error) });
    }
  });

  await room.connect(url, token, { autoSubscribe: true, dynacast: false, singlePeerConnection: false });
  say({ event: 'connected', identity: room.localParticipant.identity, room: room.name });

  const source = new AudioSource(48000, 1);
  const track = LocalAudioTrack.createAudioTrack('tone', source);
  const options = new TrackPublishOptions();
  options.source = TrackSource.SOURCE_MICROPHONE;
  const publication = await room.localParticipant.publishTrack(track, options);
  say({ event: 'published', sid: publication.sid });

  const frequency = Number(toneHz);
  let phase = 0;
  const feed = (async () => {
    const samples = new Int16Array(480);
    while (!ending) {
      for (let i = 0; i < samples.length; i++) {
        samples[i] = Math.round(0.3 * 32767 * Math.sin(phase));
        phase += (2 * Math.PI * frequency) / 48000;
      }
      await source.captureFrame(new AudioFrame(samples, 48000, 1, 480));
    }
  })();

  const input = createInterface({ input: process.stdin });
  await new Promise((resolve) => {
    input.on('line', (line) => { if (line.trim() === 'leave') resolve(); });
    input.on('close', resolve);
  });
  ending = true;
  await feed.catch(() => {});
  await room.disconnect();
  say({ event: 'disconnected', reason: 'left' });
  await rtc.dispose();
  process.exit(0);
}

const [command, ...args] = process.argv.slice(2);
try {
  if (command === 'mint') await mint(args);
  else if (command === 'join') await join(args);
  else throw new Error('usage: interop.mjs join <url> <token> <tone Hz> | mint <key> <secret> <identity> <room> <ttl>');
} catch (error) {
  say({ event: 'error', message: String(error && error.message ? error.message : error) });
  process.exit(1);
}
