'''A stand-in org.orvano.Agent1 on the system bus: the properties the tray
menu reads, and the changes it makes. Set takes the limit and announces it
with PropertiesChanged as the agent does; the sessions change Session the
same way. Every call is recorded (dbusmock's call log). A limit of 100 is
refused with the agent's error, as a policy would, so a refusal can be
tested.'''

import dbus

BUS_NAME = 'org.orvano.Agent1'
MAIN_OBJ = '/org/orvano/Agent1'
MAIN_IFACE = 'org.orvano.Agent1'
SYSTEM_BUS = True


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {
        'Limit': dbus.Int64(parameters.get('Limit', 80)),
        'LimitInForce': dbus.Int64(80),
        'Percent': dbus.Int64(64),
        'PluggedIn': True,
        'HelperStatus': 'holding',
        'Reason': 'Held at 80 % — charging paused',
        'Session': '',
        'ManagedSettings': dbus.Array([], signature='s'),
    })
    mock.AddMethods(MAIN_IFACE, [
        ('Set', 'a{sv}', '',
         'if int(args[0].get("limit", 0)) == 100:\n'
         '    raise dbus.exceptions.DBusException("The administrator keeps the limit'
         ' at 90 % or less.", name="org.orvano.Error.ManagedByPolicy")\n'
         'self.UpdateProperties("org.orvano.Agent1",'
         ' {"Limit": dbus.Int64(args[0]["limit"])})'),
        ('StartTopUp', '', '',
         'self.UpdateProperties("org.orvano.Agent1", {"Session": "topUp"})'),
        ('StartCalibration', '', '',
         'self.UpdateProperties("org.orvano.Agent1", {"Session": "calibration"})'),
        ('CancelSession', '', '',
         'self.UpdateProperties("org.orvano.Agent1", {"Session": ""})'),
    ])
