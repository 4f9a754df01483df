'''A stand-in for org.orvano.Agent1 (python3-dbusmock template): the
properties with the agent's defaults, and the methods changing them the way
the agent does, emitting PropertiesChanged. A limit of 42 is refused as
polkit would refuse it, so a test sees the refusal's path.'''

import uuid

import dbus

BUS_NAME = 'org.orvano.Agent1'
MAIN_OBJ = '/org/orvano/Agent1'
MAIN_IFACE = 'org.orvano.Agent1'
SYSTEM_BUS = True

KEYS = {
    'limit': ('Limit', dbus.Int64, 20, 100),
    'sailing': ('Sailing', dbus.Int64, 0, 10),
    'heatProtection': ('HeatProtection', dbus.Boolean, None, None),
    'heatThreshold': ('HeatThreshold', dbus.Double, 30, 45),
    'discharge': ('Discharge', dbus.Boolean, None, None),
    'magsafeLED': ('ChargeLight', dbus.Boolean, None, None),
    'autoLowPower': ('AutoLowPower', dbus.Boolean, None, None),
    'lowPowerThreshold': ('LowPowerThreshold', dbus.Int64, 10, 50),
}


def load(mock, parameters):
    mock.schedules = []
    mock.AddProperties(MAIN_IFACE, {
        'Limit': dbus.Int64(80), 'Sailing': dbus.Int64(3), 'HeatProtection': True,
        'HeatThreshold': dbus.Double(40.0), 'Discharge': False, 'ChargeLight': False,
        'AutoLowPower': True, 'LowPowerThreshold': dbus.Int64(20),
        'ManagedSettings': dbus.Array([], signature='s'),
        'LimitInForce': dbus.Int64(80), 'HelperStatus': 'holding',
        'Reason': 'Held at 80 % by the helper', 'Percent': dbus.Int64(78),
        'PluggedIn': True, 'HasBattery': True,
        'ControlMethod': parameters.get('method', 'charge_control_end_threshold'),
        'CanDischarge': parameters.get('can_discharge', False),
        'HasChargeLight': False, 'Session': '', 'CalibrationPhase': '',
        'SessionSince': dbus.UInt64(0), 'HoldsHeartbeat': True,
    })
    mock.AddMethods(MAIN_IFACE, [
        ('Set', 'a{sv}', '', 'self.agent_set(args[0])'),
        ('SetMode', 's', '', 'self.agent_set({"limit": {"desk": 60, "normal": 80, "travel": 100}[args[0]]})'),
        ('StartTopUp', '', '', 'self.UpdateProperties("org.orvano.Agent1", {"Session": "topUp", "LimitInForce": dbus.Int64(100), "SessionSince": dbus.UInt64(1797120000)})'),
        ('StartCalibration', '', '', 'self.UpdateProperties("org.orvano.Agent1", {"Session": "calibration", "CalibrationPhase": "chargeFull", "LimitInForce": dbus.Int64(100)})'),
        ('CancelSession', '', '', 'self.UpdateProperties("org.orvano.Agent1", {"Session": "", "CalibrationPhase": "", "SessionSince": dbus.UInt64(0), "LimitInForce": self.Get("org.orvano.Agent1", "Limit")})'),
        ('ListSchedules', '', 'aa{sv}', 'ret = dbus.Array(self.schedules, signature="a{sv}")'),
        ('AddSchedule', 'a{sv}', 's', 'ret = self.agent_add_schedule(args[0])'),
        ('RemoveSchedule', 's', '', 'self.schedules[:] = [r for r in self.schedules if r["id"] != args[0]]'),
        ('EnableSchedule', 'sb', '', '[r.__setitem__("enabled", dbus.Boolean(args[1])) for r in self.schedules if r["id"] == args[0]]'),
        ('SelfTest', '', 'bs', 'ret = (True, "All checks passed.")'),
    ])
    obj = mock

    def agent_set(changes):
        update = {}
        for key, value in changes.items():
            if key not in KEYS:
                raise dbus.exceptions.DBusException(
                    f'"{key}" is not a setting.', name='org.orvano.Error.UnknownSetting')
            name, kind, low, high = KEYS[key]
            if low is not None and not low <= value <= high:
                raise dbus.exceptions.DBusException(
                    f'{key} must be between {low} and {high}.', name='org.orvano.Error.InvalidSetting')
            if key == 'limit' and value == 42:
                raise dbus.exceptions.DBusException(
                    'Changing the charge settings needs an administrator’s password.',
                    name='org.orvano.Error.NotAuthorized')
            update[name] = kind(value)
        if 'Limit' in update and obj.Get(MAIN_IFACE, 'Session') == '':
            update['LimitInForce'] = update['Limit']
        obj.UpdateProperties(MAIN_IFACE, update)

    def agent_add_schedule(rule):
        rule = dict(rule)
        rule['id'] = str(uuid.uuid4()).upper()
        obj.schedules.append(dbus.Dictionary(rule, signature='sv'))
        return rule['id']

    mock.agent_set = agent_set
    mock.agent_add_schedule = agent_add_schedule
