'''A python3-dbusmock stand-in for orvano-agent's org.orvano.Agent1 object.

It keeps the settings, the session and the schedule rules in memory, the way
the agent answers, so a client's calls can be checked by their effect (the
properties) and by the mock's call log. Parameters (-p JSON):
  refuse: a D-Bus error name every changing call answers with
  message: that error's sentence
  helperStatus: the HelperStatus property ("" stands for a helper that does not answer)
Both can also be set later with the Mock interface's SetRefusal(name, message).
'''

import uuid

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.orvano.Agent1'
MAIN_OBJ = '/org/orvano/Agent1'
MAIN_IFACE = 'org.orvano.Agent1'
SYSTEM_BUS = True

# settings.json key: (property, D-Bus type, lowest, highest)
SETTINGS = {
    'limit': ('Limit', dbus.Int64, 20, 100),
    'sailing': ('Sailing', dbus.Int64, 0, 10),
    'heatProtection': ('HeatProtection', dbus.Boolean, None, None),
    'heatThreshold': ('HeatThreshold', dbus.Double, 30, 45),
    'discharge': ('Discharge', dbus.Boolean, None, None),
    'magsafeLED': ('ChargeLight', dbus.Boolean, None, None),
    'autoLowPower': ('AutoLowPower', dbus.Boolean, None, None),
    'lowPowerThreshold': ('LowPowerThreshold', dbus.Int64, 10, 50),
}
MODES = {'desk': 60, 'normal': 80, 'travel': 100}


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        'Limit': dbus.Int64(80),
        'Sailing': dbus.Int64(3),
        'HeatProtection': dbus.Boolean(True),
        'HeatThreshold': dbus.Double(40.0),
        'Discharge': dbus.Boolean(False),
        'ChargeLight': dbus.Boolean(False),
        'AutoLowPower': dbus.Boolean(True),
        'LowPowerThreshold': dbus.Int64(20),
        'ManagedSettings': dbus.Array([], signature='s'),
        'LimitInForce': dbus.Int64(80),
        'HelperStatus': dbus.String(parameters.get('helperStatus', 'holding')),
        'Reason': dbus.String('Holding the charge at the limit.'),
        'Percent': dbus.Int64(80),
        'PluggedIn': dbus.Boolean(True),
        'HasBattery': dbus.Boolean(True),
        'ControlMethod': dbus.String('charge_control_end_threshold'),
        'CanDischarge': dbus.Boolean(False),
        'HasChargeLight': dbus.Boolean(False),
        'Session': dbus.String(''),
        'CalibrationPhase': dbus.String(''),
        'SessionSince': dbus.UInt64(0),
        'HoldsHeartbeat': dbus.Boolean(True),
    }, signature='sv'))
    mock.refuse = parameters.get('refuse', '')
    mock.refuse_message = parameters.get('message', 'refused')
    mock.rules = []


def check_refusal(self):
    if self.refuse:
        raise dbus.exceptions.DBusException(self.refuse_message, name=self.refuse)


def invalid(message):
    return dbus.exceptions.DBusException(message, name='org.orvano.Error.InvalidSetting')


def put(self, changes):
    self.UpdateProperties(MAIN_IFACE, dbus.Dictionary(changes, signature='sv'))


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='')
def Set(self, changes):
    check_refusal(self)
    update = {}
    for key, value in changes.items():
        if key not in SETTINGS:
            raise dbus.exceptions.DBusException(f'"{key}" is not a setting.',
                                                name='org.orvano.Error.UnknownSetting')
        name, kind, lowest, highest = SETTINGS[key]
        if not isinstance(value, kind):
            raise invalid(f'{key}: wrong type')
        if lowest is not None and not lowest <= value <= highest:
            raise invalid(f'{key} must be {lowest} to {highest}.')
        update[name] = kind(value)
    put(self, update)


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='')
def SetMode(self, mode):
    check_refusal(self)
    if mode not in MODES:
        raise invalid(f'"{mode}" is not a mode: desk, normal or travel.')
    put(self, {'Limit': dbus.Int64(MODES[mode])})


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='')
def StartTopUp(self):
    check_refusal(self)
    put(self, {'Session': dbus.String('topUp'), 'SessionSince': dbus.UInt64(1700000000)})


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='')
def StartCalibration(self):
    check_refusal(self)
    put(self, {'Session': dbus.String('calibration'), 'CalibrationPhase': dbus.String('charging'),
               'SessionSince': dbus.UInt64(1700000000)})


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='')
def CancelSession(self):
    check_refusal(self)
    put(self, {'Session': dbus.String(''), 'CalibrationPhase': dbus.String(''),
               'SessionSince': dbus.UInt64(0)})


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='aa{sv}')
def ListSchedules(self):
    return dbus.Array(self.rules, signature='a{sv}')


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='s')
def AddSchedule(self, rule):
    check_refusal(self)
    for key in ('hour', 'minute', 'weekdays', 'action'):
        if key not in rule:
            raise invalid(f'a rule needs "{key}".')
    new_id = str(uuid.uuid4()).upper()
    self.rules.append(dbus.Dictionary({
        'id': dbus.String(new_id),
        'hour': dbus.Int64(rule['hour']),
        'minute': dbus.Int64(rule['minute']),
        'weekdays': dbus.Array([dbus.Int64(d) for d in rule['weekdays']], signature='x'),
        'action': dbus.String(rule['action']),
        'enabled': dbus.Boolean(rule.get('enabled', True)),
    }, signature='sv'))
    return new_id


def find_rule(self, rule_id):
    for rule in self.rules:
        if rule['id'] == rule_id:
            return rule
    raise dbus.exceptions.DBusException(f'No schedule rule has the id {rule_id}.',
                                        name='org.orvano.Error.NotFound')


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='')
def RemoveSchedule(self, rule_id):
    check_refusal(self)
    self.rules.remove(find_rule(self, rule_id))


@dbus.service.method(MAIN_IFACE, in_signature='sb', out_signature='')
def EnableSchedule(self, rule_id, enabled):
    check_refusal(self)
    find_rule(self, rule_id)['enabled'] = dbus.Boolean(enabled)


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='bs')
def SelfTest(self):
    check_refusal(self)
    return (True, 'Stopping charging: passed.')


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def SetRefusal(self, name, message):
    '''Answer every changing call with the error `name` (none when empty).'''
    self.refuse = name
    self.refuse_message = message
