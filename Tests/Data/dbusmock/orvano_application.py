'''A stand-in for a running Orvano window: org.freedesktop.Application at
/org/orvano/Orvano under the name org.orvano.Orvano, as a single-instance
GTK application exports it. Calls are recorded (dbusmock's call log).'''

BUS_NAME = 'org.orvano.Orvano'
MAIN_OBJ = '/org/orvano/Orvano'
MAIN_IFACE = 'org.freedesktop.Application'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('Activate', 'a{sv}', '', ''),
        ('Open', 'asa{sv}', '', ''),
        ('ActivateAction', 'sava{sv}', '', ''),
    ])
