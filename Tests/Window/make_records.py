"""Writes a month of Orvano records ending now into a folder, in the agent's
file forms (charge-recent, charge-coarse, health, chargers, drains, energy):
workdays on battery in the morning, plugged in and held at the limit in the
afternoon, the nights asleep with no record, one weekend switched off."""

import json
import os
import random
import sys
import time

DAY = 86400


def charge_at(t, start):
    """The charge at time t, or None while nothing records (asleep)."""
    local = (t - start) % DAY
    day = int((t - start) // DAY)
    hour = local / 3600
    if day in (12, 13):  # a weekend away: the laptop off
        return None
    if hour < 7.5 or hour >= 23.5:
        return None
    if hour < 12:
        return round(90 - (hour - 7.5) * 11)
    return min(80, round(40 + (hour - 12) * 30))


def write(folder, now=None, seed=7):
    random.seed(seed)
    now = now or time.time()
    start = (now // DAY) * DAY - 29 * DAY
    os.makedirs(folder, exist_ok=True)
    coarse = []
    t = start
    while t <= now:
        c = charge_at(t, start)
        if c is not None:
            coarse.append({"date": t, "percent": c, "temperatureC": 29.0 + (c % 7)})
        t += 900
    recent = []
    t = now - 10800
    while t <= now:
        c = charge_at(t, start)
        if c is not None:
            recent.append({"date": t, "percent": c, "temperatureC": 31.0})
        t += 60
    health = [{"date": now - d * DAY, "healthPercent": 93.0 - (120 - d) * 0.012, "cycles": 300 - d // 3}
              for d in (120, 90, 60, 30, 0)]
    chargers = [
        {"id": "USB-C PD 65W|65", "name": "USB-C PD 65W", "bestWatts": 65, "maxOfferWatts": 65,
         "firstSeen": start, "lastSeen": now - 3600, "timesConnected": 24},
        {"id": "Travel charger|20", "name": "Travel charger <20 W>", "bestWatts": 20,
         "maxOfferWatts": 20, "firstSeen": start + 5 * DAY, "lastSeen": now - 9 * DAY,
         "timesConnected": 3},
    ]
    drains = [
        {"id": "77A2CBDB-DF32-46F9-AAD5-E0EFDC31C14D", "start": now - 2 * DAY - 9 * 3600,
         "end": now - 2 * DAY - 2 * 3600, "drop": 9,
         "topApps": [{"name": "firefox", "watts": 0.4}, {"name": "evolution-alarm-notify", "watts": 0.1}]},
        {"id": "1B3E4E52-6A1E-4D7F-9C9A-0F5F7E1C2A11", "start": now - 6 * DAY - 10 * 3600,
         "end": now - 6 * DAY - 3 * 3600, "drop": 6, "topApps": []},
    ]
    apps = {"firefox": 0.9, "code": 0.45, "Linux system": 0.6, "gnome-shell": 0.25,
            "Terminal": 0.05, "<b>spotify</b>": 0.2, "evolution": 0.02}
    energy = []
    t = now - DAY
    while t < now:
        energy.append({"start": t, "seconds": 3600.0,
                       "wh": {name: watts * random.uniform(0.6, 1.4) for name, watts in apps.items()}})
        t += 3600
    files = {"charge-coarse.json": coarse, "charge-recent.json": recent, "health.json": health,
             "chargers.json": chargers, "drains.json": drains, "energy.json": energy,
             "sleep.json": []}
    # A reader other than root reads the agent's view for their own user;
    # the window test's records are all the window's user's.
    if os.getuid() != 0:
        files[f"energy-{os.getuid()}.json"] = energy
    for name, records in files.items():
        with open(os.path.join(folder, name), "w") as f:
            json.dump(records, f, separators=(",", ":"))


if __name__ == "__main__":
    write(sys.argv[1])
