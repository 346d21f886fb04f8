import { mount } from "../mount";
import { ComingPage } from "../pages/coming/coming_page";

mount(<ComingPage title="Create Virtual Machine" description="A new VM from an image or an installer ISO" />);
