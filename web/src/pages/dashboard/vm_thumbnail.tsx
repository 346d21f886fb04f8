// A running VM's screen, small: a screenshot refreshed every 10 s while the
// card is on screen and the tab is visible. A VM without a display shows
// nothing.
import { useEffect, useRef, useState } from "react";
import { screenshotURL } from "../../lib/display_keys";
import { api } from "../../api/client";

export const THUMBNAIL_WIDTH = 320;
export const THUMBNAIL_REFRESH_MS = 10_000;

export function VMThumbnail({ uuid, name }: { uuid: string; name: string }) {
  const box = useRef<HTMLDivElement>(null);
  const [stamp, setStamp] = useState(() => Date.now());
  const [visible, setVisible] = useState(false);
  const [broken, setBroken] = useState(false);

  useEffect(() => {
    const element = box.current;
    if (!element || typeof IntersectionObserver === "undefined") return setVisible(true);
    const observer = new IntersectionObserver(([entry]) => setVisible(entry?.isIntersecting ?? false));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (!visible) return;
    const timer = window.setInterval(() => {
      if (document.visibilityState === "visible") setStamp(Date.now());
    }, THUMBNAIL_REFRESH_MS);
    return () => window.clearInterval(timer);
  }, [visible]);

  if (broken) return null;
  return (
    <div ref={box} className="mt-3 aspect-[16/10] overflow-hidden rounded-lg border border-black bg-black" data-testid="vm-thumbnail">
      {visible && (
        <img
          src={api().path(screenshotURL(uuid, THUMBNAIL_WIDTH, stamp))}
          alt={`Screen of ${name}`}
          className="h-full w-full object-contain"
          onError={() => setBroken(true)}
        />
      )}
    </div>
  );
}
